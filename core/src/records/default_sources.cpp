// The source list a new installation starts with.
#include "kelvo/core/sources.hpp"

namespace kelvo::core {

// Builds a fresh configuration by value on each call, with one list for vod and one for live, so a
// caller may change its copy freely. Two small lambdas fill in what the entries of a list have in
// common.
SourcesConfig default_sources() {
    auto vod = [](const char* key, const char* name, const char* url) {
        // The prefix keeps ids of the two lists apart even for equal keys: "ffzy" becomes
        // "vod-ffzy". The std::string is needed because two character pointers cannot be added.
        return VodSource{std::string("vod-") + key, name, url, true, std::nullopt};
    };
    auto live = [](const char* key, const char* name, const char* url) {
        return LiveSource{std::string("live-") + key, name, url, true, std::nullopt};
    };
    SourcesConfig c;
    c.vod = {
        vod("liangzi", "量子资源", "https://cj.lziapi.com/api.php/provide/vod/from/lzm3u8/"),
        vod("guangsu", "光速资源", "https://api.guangsuapi.com/api.php/provide/vod/from/gsm3u8/"),
        vod("zy360", "360资源", "https://360zy.com/api.php/provide/vod"),
        vod("ffzy", "非凡资源", "http://cj.ffzyapi.com/api.php/provide/vod/from/ffm3u8/"),
        vod("huya", "虎牙资源", "https://www.huyaapi.com/api.php/provide/vod/from/hym3u8/"),
        vod("baidu", "百度资源", "https://api.apibdzy.com/api.php/provide/vod/"),
    };
    c.live = {
        live("zbds", "IPTV 直播源 · 544 频道", "https://live.zbds.top/tv/iptv4.m3u"),
        live("tvbox", "TVBox 直播源 · 752 频道", "https://cdn.jsdelivr.net/gh/yuanzl77/IPTV@main/live.m3u"),
        live("iptvorg", "iptv-org 中国频道 · 145 频道", "https://iptv-org.github.io/iptv/countries/cn.m3u"),
    };
    return c;
}

} // namespace kelvo::core
