// The registry gate forwards only paths made of plain names.
#include <gtest/gtest.h>

#include <string>

#include "services/registry.h"

namespace {

struct PathCase {
    const char* path;
    bool plain;
};

// One test per path, so a wrong verdict is reported for that path alone.
class RegistryPath : public testing::TestWithParam<PathCase> {};

TEST_P(RegistryPath, OnlyPlainNamesGoThrough) {
    EXPECT_EQ(local::registry::IsPlainPath(GetParam().path), GetParam().plain) << GetParam().path;
}

// Segments that are exactly "." or ".." are refused, but "a..b" and "..." are ordinary names.
// Percent signs fail in each case shown, so an encoded dot or slash cannot pass as a name. An
// empty segment fails in the middle of a path, while a single slash at the end is accepted, as
// upload paths need.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryPath,
    testing::Values(
        PathCase{"/v2", true}, PathCase{"/v2/", true}, PathCase{"/v2/abc/manifests/v1", true},
        PathCase{"/v2/abc/blobs/sha256:0123abcd", true}, PathCase{"/v2/abc/blobs/uploads/", true},
        PathCase{"/v2/abc/blobs/uploads/5b8e-11aa", true}, PathCase{"/v2/abc/tags/list", true},
        PathCase{"/v2/abc/../x/manifests/v1", false}, PathCase{"/v2/abc/./manifests/v1", false},
        PathCase{"/v2/abc/..", false}, PathCase{"/v2/..", false},
        PathCase{"/v2/abc/%2e%2e/x", false}, PathCase{"/v2/abc/%2E%2E/x", false},
        PathCase{"/v2/abc/.%2e/x", false}, PathCase{"/v2/abc/x%2f..%2fy", false},
        PathCase{"/v2/abc//x", false}, PathCase{"/v2//abc", false},
        PathCase{"/v2/abc/x\\..\\y", false}, PathCase{"/v2/abc/x;y", false},
        PathCase{"/v2/abc/x#y", false}, PathCase{"/v2/a..b/manifests/v1", true},
        PathCase{"/v2/.../x", true}));

}  // namespace
