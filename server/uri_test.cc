/*
 * Checks URI decoding, publishing and path equality against tables of literal cases. Each decoded
 * path is published again, so one row fixes both directions, including rows where the result
 * differs from the input.
 */
#include "server/uri.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ostrivel::server {
namespace {

struct UriCase {
  std::string uri;
  std::optional<std::string> path;  ///< what the URI decodes to; nothing for another scheme
  std::string published;            ///< the URI the path is published under
};

TEST(UriTest, DecodesEditorUrisAndPublishesThemBack) {
  // `%2541` must yield `%41`, which shows that decoding is a single pass. A broken escape survives
  // and has its `%` escaped on the way out, while an invalid byte becomes U+FFFD for good. A drive
  // letter loses its slash only when its colon is unescaped, and `1:` is no drive.
  const std::vector<UriCase> cases = {
      {"file:///proj/My%20File.ts", "/proj/My File.ts", "file:///proj/My%20File.ts"},
      {"file:///proj/caf%C3%A9.ts", "/proj/café.ts", "file:///proj/caf%C3%A9.ts"},
      {"file:///proj/café.ts", "/proj/café.ts", "file:///proj/caf%C3%A9.ts"},
      {"file:///proj/my%2dfile%7e.ts", "/proj/my-file~.ts", "file:///proj/my-file~.ts"},
      {"file:///proj/%e2%82%ac", "/proj/€", "file:///proj/%E2%82%AC"},
      {"file:///a%2Fb", "/a/b", "file:///a/b"},
      {"file:///x%2541", "/x%41", "file:///x%2541"},
      {"file:///x%4", "/x%4", "file:///x%254"},
      {"file:///x%zz", "/x%zz", "file:///x%25zz"},
      {"file:///x%", "/x%", "file:///x%25"},
      {"file:///x%FF", "/x\xEF\xBF\xBD", "file:///x%EF%BF%BD"},
      {"file:///C:/proj/a.ts", "C:/proj/a.ts", "file:///C%3A/proj/a.ts"},
      {"file:///c%3A/x", "/c:/x", "file:///c%3A/x"},
      {"file:///1:/x", "/1:/x", "file:///1%3A/x"},
      {"file://host/share/a.ts", "host/share/a.ts", "file:///host/share/a.ts"},
      {"file://", "", "file:///"},
      {"file:///", "/", "file:///"},
      {"FILE:///x", std::nullopt, ""},
      {"untitled:Untitled-1", std::nullopt, ""},
      {"file:/x", std::nullopt, ""},
  };
  for (const UriCase& c : cases) {
    SCOPED_TRACE(c.uri);
    const std::optional<std::string> path = path_of_file_uri(c.uri);
    EXPECT_EQ(path, c.path);
    // Rows of another scheme decode to no path, so their `published` text is not used.
    if (path) {
      EXPECT_EQ(file_uri(*path), c.published);
    }
  }
}

TEST(UriTest, PublishedUrisUseForwardSlashesAndARootSlash) {
  EXPECT_EQ(file_uri("C:\\proj\\a b.ts"), "file:///C%3A/proj/a%20b.ts");
  EXPECT_EQ(file_uri("rel/a.ts"), "file:///rel/a.ts");
  EXPECT_EQ(file_uri(""), "file:///");
  // Left bare, `#` or `?` would end the path part of the URI.
  EXPECT_EQ(file_uri("/a+b(1)#2?3"), "file:///a%2Bb%281%29%232%3F3");
}

struct PathCase {
  std::string a;
  std::string b;
  bool equal;
};

TEST(UriTest, PathsAreEqualComponentByComponent) {
  // Repeated slashes, a trailing slash and inner `.` pieces make no difference. Letter case, `..`
  // and a leading `.` do, so an empty path, with no components, differs from `.`, with one.
  const std::vector<PathCase> cases = {
      {"/p/src/a.ts", "/p/src/a.ts", true},
      {"/p//src/./a.ts", "/p/src/a.ts", true},
      {"/p/src/a.ts/", "/p/src/a.ts", true},
      {"//p/src", "/p/src", true},
      {"/p/src/../src/a.ts", "/p/src/a.ts", false},
      {"/p/src/A.ts", "/p/src/a.ts", false},
      {"p/src/a.ts", "/p/src/a.ts", false},
      {"./p/a.ts", "p/a.ts", false},
      {"./p/a.ts", ".//p/./a.ts", true},
      {"p/./a.ts", "p/a.ts", true},
      {"", ".", false},
      {"", "", true},
      {"/", "//", true},
      {"C:/proj/a.ts", "C:/proj//a.ts", true},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(same_path(c.a, c.b), c.equal);
    // Compared the other way round too, so that the answer cannot depend on argument order.
    EXPECT_EQ(same_path(c.b, c.a), c.equal);
  }
}

}  // namespace
}  // namespace ostrivel::server
