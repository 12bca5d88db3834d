#!/usr/bin/env python3
"""Site for the desktop player checks (tests/run-desktop-smoke). Usage: player_site.py MEDIA_DIR PAGE
KELVO_ORIGIN. Serves PAGE at /player.html and MEDIA_DIR under /media/, and hands every other
request to the local server at KELVO_ORIGIN, so the page runs the program's own scripts and stream
proxy on an origin of the test's own. The program's own page (/) comes with app_probe.js (beside
PAGE) added after its scripts. A page request whose query holds kelvo=PORT sends everything from
then on to the server on that port instead: the server inside a kelvora-web-view-probe --serve,
whose port is known only once it runs. Prints "port N" once it listens."""
import http.client
import http.server
import os
import sys
import urllib.parse

media_dir, page, kelvo = sys.argv[1], sys.argv[2], urllib.parse.urlsplit(sys.argv[3])
kelvo_host, kelvo_port = kelvo.hostname, kelvo.port
app_probe = os.path.join(os.path.dirname(os.path.abspath(page)), "app_probe.js")
# The local server takes requests only as its own pages' (Host, no foreign Origin): send them so.
DROPPED = {"host", "origin", "referer", "sec-fetch-site", "sec-fetch-mode", "sec-fetch-dest", "connection"}
TYPES = {".m3u8": "application/vnd.apple.mpegurl", ".ts": "video/mp2t", ".html": "text/html; charset=utf-8",
         ".js": "text/javascript; charset=utf-8"}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_file(self, path):
        try:
            with open(path, "rb") as f:
                body = f.read()
        except OSError:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", TYPES.get(os.path.splitext(path)[1], "application/octet-stream"))
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def forward(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else None
        headers = {k: v for k, v in self.headers.items() if k.lower() not in DROPPED}
        conn = http.client.HTTPConnection(kelvo_host, kelvo_port, timeout=30)
        conn.request(self.command, self.path, body=body, headers=headers)
        reply = conn.getresponse()
        data = reply.read()
        if urllib.parse.urlsplit(self.path).path == "/" and reply.status == 200:
            data = data.replace(b"</body>", b'<script type="module" src="/app_probe.js"></script>\n</body>', 1)
        self.send_response(reply.status)
        for k, v in reply.getheaders():
            if k.lower() not in ("transfer-encoding", "connection", "content-length"):
                self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        conn.close()

    def do_GET(self):
        global kelvo_port
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        port = urllib.parse.parse_qs(url.query).get("kelvo")
        if port and path in ("/", "/player.html"):
            kelvo_port = int(port[0])
        if path == "/player.html":
            self.send_file(page)
        elif path == "/app_probe.js":
            self.send_file(app_probe)
        elif path.startswith("/media/") and ".." not in path:
            self.send_file(os.path.join(media_dir, path[len("/media/"):]))
        else:
            self.forward()

    do_POST = do_PUT = do_DELETE = forward


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("port", server.server_address[1], flush=True)
server.serve_forever()
