// The static route through the running kelvo-serve: the router's fallback hands every non-API path
// to it, whatever the method, with the query ignored and the path not decoded.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { BASE } from './support.js';

// node's fetch normalises paths ("//", "%2F" stay, but be exact): send the raw target instead.
function raw(method, target) {
  return new Promise((resolve, reject) => {
    const u = new URL(BASE);
    const req = http.request({ host: u.hostname, port: u.port, method, path: target }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString('utf8') }));
    });
    req.on('error', reject);
    req.end();
  });
}

test('paths map to files, route-like paths to the page, the rest to 404', async () => {
  const page = (await raw('GET', '/')).body;
  assert.match(page, /<title>Kelvora · 澄川剧坊<\/title>/);
  const rows = [
    ['GET', '////', 200, 'text/html; charset=utf-8', page],
    ['POST', '/index.html', 200, 'text/html; charset=utf-8', page],
    ['GET', '/library?tab=favorites', 200, 'text/html; charset=utf-8', page],
    ['GET', '/api/unknown', 200, 'text/html; charset=utf-8', page],
    ['DELETE', '/api/nothing/here', 200, 'text/html; charset=utf-8', page],
    ['GET', '/js/app.js?v=2', 200, 'text/javascript; charset=utf-8', null],
    ['GET', '/vendor/hls.min.js', 200, 'text/javascript; charset=utf-8', null],
    ['GET', '/vendor/mpegts.js', 200, 'text/javascript; charset=utf-8', null],
    ['GET', '/js/missing.js', 404, 'text/plain; charset=utf-8', '404 Not Found'],
    ['GET', '/favicon.ico', 404, 'text/plain; charset=utf-8', '404 Not Found'],
    ['GET', '/JS/APP.JS', 404, 'text/plain; charset=utf-8', '404 Not Found'],
    ['GET', '/js%2Fapp.js', 404, 'text/plain; charset=utf-8', '404 Not Found'],
  ];
  for (const [method, target, status, type, body] of rows) {
    const res = await raw(method, target);
    const where = `${method} ${target}`;
    assert.equal(res.status, status, where);
    assert.equal(res.headers['content-type'], type, where);
    assert.equal(res.headers['cache-control'], status === 200 ? 'no-cache' : undefined, where);
    if (body !== null) assert.equal(res.body, body, where);
    else assert.ok(res.body.length > 1000, where);
  }
});
