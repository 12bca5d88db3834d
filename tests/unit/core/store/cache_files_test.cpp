// Which names in the image-cache folder are the cache's own files.
#include "kelvo/core/cache_files.hpp"

#include <gtest/gtest.h>

// The digits may be in either case, but the suffix must be exactly ".mime", in lower case and at
// most once. Names of 15 or 17 digits fail, as does one whose sixteenth character is "g".
TEST(CacheFileName, SixteenHexDigitsWithOptionalMimeSuffix) {
    struct Case {
        const char* name;
        bool expected;
    };
    for (const auto& c :
         {Case{"0123456789abcdef", true}, Case{"0123456789ABCDEF", true}, Case{"0123456789abcdef.mime", true},
          Case{"0123456789abcde", false}, Case{"0123456789abcdef0", false}, Case{"0123456789abcdeg", false},
          Case{"0123456789abcdef.MIME", false}, Case{"0123456789abcdef.mim", false},
          Case{"0123456789abcdef.mime.mime", false}, Case{"", false}, Case{".mime", false},
          Case{"0123456789abcde.mime", false}}) {
        EXPECT_EQ(kelvo::core::is_cache_file_name(c.name), c.expected) << c.name;
    }
}

// A temporary is a full cache file name, with or without ".mime", then ".tmp-" and at least one
// more character. Letters, digits and hyphens pass there, as in "4242-17", while a dot or a slash
// does not. A finished cache file is not a temporary.
TEST(CacheFileName, TemporariesOfInterruptedWrites) {
    struct Case {
        const char* name;
        bool expected;
    };
    for (const auto& c :
         {Case{"0123456789abcdef.tmp-Ab12Z9", true}, Case{"0123456789abcdef.mime.tmp-x1", true},
          Case{"0123456789ABCDEF.tmp-4242-17", true}, Case{"0123456789abcdef.tmp-", false},
          Case{"0123456789abcdef.tmp-a.b", false}, Case{"0123456789abcdef.tmp-a/b", false},
          Case{"0123456789abcdef.tmpx-1", false}, Case{"notes.tmp-Ab12Z9", false}, Case{"0123456789abcde.tmp-1", false},
          Case{".tmp-1", false}, Case{"0123456789abcdef", false}}) {
        EXPECT_EQ(kelvo::core::is_cache_temporary_name(c.name), c.expected) << c.name;
    }
}
