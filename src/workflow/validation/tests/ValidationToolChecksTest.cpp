#include "workflow/validation/Validation.h"

#include "workflow/validation/tests/ValidatorTesting.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarq::workflow {
namespace {

using testing::expectValidation;
using testing::Lines;

TEST(ValidationToolChecksTest, UnknownToolsSuggestTheirFamily) {
    std::vector<ToolManifest> files;
    for (const char* action :
         {"write", "waitForChange", "unarchive", "trash", "search", "read", "move", "mkdir",
          "metadata", "list", "delete", "copy", "compare", "checksum", "archive"})
        files.push_back(testing::tool(std::string("filesystem.") + action));
    const auto doc = testing::validDocument(R"y(  steps:
    - {id: a, tool: filesystem.raed, with: {path: 5}}
    - {id: b, tool: filesytem.read}
    - {id: c, tool: .filesystem.x}
)y");
    EXPECT_EQ(testing::validate(doc, files),
              (Lines{
                  "error unknown-tool [a] spec.steps[0].tool | unknown tool 'filesystem.raed'; "
                  "tools of 'filesystem': filesystem.archive, filesystem.checksum, "
                  "filesystem.compare, filesystem.copy, filesystem.delete, filesystem.list, "
                  "filesystem.metadata, filesystem.mkdir, filesystem.move, filesystem.read, "
                  "filesystem.search, filesystem.trash",
                  "error unknown-tool [b] spec.steps[1].tool | unknown tool 'filesytem.read'",
                  "error unknown-tool [c] spec.steps[2].tool | unknown tool '.filesystem.x'; tools "
                  "of 'filesystem': filesystem.archive, filesystem.checksum, filesystem.compare, "
                  "filesystem.copy, filesystem.delete, filesystem.list, filesystem.metadata, "
                  "filesystem.mkdir, filesystem.move, filesystem.read, filesystem.search, "
                  "filesystem.trash",
              }));
    // Without a catalogue every tool is unknown, and nothing else is checked.
    EXPECT_EQ(testing::validate(doc, {}),
              (Lines{"error unknown-tool [a] spec.steps[0].tool | unknown tool 'filesystem.raed'",
                     "error unknown-tool [b] spec.steps[1].tool | unknown tool 'filesytem.read'",
                     "error unknown-tool [c] spec.steps[2].tool | unknown tool '.filesystem.x'"}));
}

TEST(ValidationToolChecksTest, ArgumentsAgainstTheInputSchema) {
    expectValidation({
        {"required, unknown in a closed schema, literal values validated by name",
         R"y(  parameters: [{name: n, type: integer}]
  permissions: {filesystem: {read: [/tmp, "${{ params.n }}"], write: [/tmp]}}
  steps:
    - {id: a, tool: filesystem.write, with: {path: /tmp/x, mode: 1, b: 2}}
    - {id: b, tool: filesystem.list, with: {paths: [/tmp/a, 3], extra: 1, path: 5}}
    - {id: c, tool: filesystem.list, with: {path: "${{ params.n }}", paths: [a, "${{ params.n }}", 5]}}
    - {id: d, tool: filesystem.read, with: {path: null}}
)y",
         {"error invalid-argument [a] spec.steps[0].with | tool 'filesystem.write' requires "
          "argument 'content'",
          "error invalid-argument [a] spec.steps[0].with.b | tool 'filesystem.write' has no "
          "argument 'b' (known: content, path)",
          "error invalid-argument [a] spec.steps[0].with.mode | tool 'filesystem.write' has no "
          "argument 'mode' (known: content, path)",
          "error invalid-argument [b] spec.steps[1].with.path | argument 'path' of "
          "'filesystem.list': expected string, got integer",
          "error invalid-argument [b] spec.steps[1].with.paths | argument 'paths.1' of "
          "'filesystem.list': expected string, got integer",
          "error invalid-argument [d] spec.steps[3].with.path | argument 'path' of "
          "'filesystem.read': expected string, got null"}},
        {"a required path left empty or blank; an empty content is a file's",
         R"y(  permissions: {filesystem: {read: [/tmp], write: [/tmp]}}
  steps:
    - {id: a, tool: filesystem.write, with: {path: "", content: ""}}
    - {id: b, tool: filesystem.read, with: {path: " \t\n"}}
    - {id: c, tool: filesystem.read, with: {path: /tmp/x}}
)y",
         {"error invalid-argument [a] spec.steps[0].with.path | tool 'filesystem.write' requires "
          "argument 'path', which is empty",
          "error invalid-argument [b] spec.steps[1].with.path | tool 'filesystem.read' requires "
          "argument 'path', which is empty"}},
    });
}

TEST(ValidationToolChecksTest, ClosedSchemaWithoutPropertiesListsNoKnownNames) {
    const auto doc = testing::validDocument("  steps: [{id: a, tool: bare.tool, with: {x: 1}}]\n");
    EXPECT_EQ(testing::validate(doc, {testing::tool("bare.tool", {}, {}, false)}),
              (Lines{"error invalid-argument [a] spec.steps[0].with.x | tool 'bare.tool' has no "
                     "argument 'x'"}));
}

TEST(ValidationToolChecksTest, PathsUnderTheDeclaredRoots) {
    expectValidation({
        {"coverage is lexical and textual",
         R"y(  permissions: {filesystem: {read: [~/Documents, /tmp]}}
  steps:
    - {id: a, tool: filesystem.read, with: {path: ~/Documents/a.txt}}
    - {id: b, tool: filesystem.read, with: {path: /Users/me/Documents/a.txt}}
    - {id: c, tool: filesystem.read, with: {path: out/a.txt}}
    - {id: d, tool: filesystem.list, with: {paths: [/a, 3, ~/Documents/x/../y, /tmpfiles/x]}}
)y",
         {"warning permission-missing [b] spec.steps[1].with.path | 'filesystem.read' uses path "
          "'/Users/me/Documents/a.txt', which the workflow's permissions do not cover (“Read files in”)",
          "error invalid-argument [d] spec.steps[3].with.paths | argument 'paths.1' of "
          "'filesystem.list': expected string, got integer",
          "warning permission-missing [d] spec.steps[3].with.paths[0] | 'filesystem.list' uses "
          "paths '/a', which the workflow's permissions do not cover (“Read files in”)",
          "warning permission-missing [d] spec.steps[3].with.paths[3] | 'filesystem.list' uses "
          "paths '/tmpfiles/x', which the workflow's permissions do not cover (“Read files in”)"}},
        {"the root covers home paths too; home covers only home paths",
         R"y(  permissions: {filesystem: {read: [/], delete: ["~"]}}
  steps:
    - {id: a, tool: filesystem.list, with: {path: ~/x}}
    - {id: b, tool: filesystem.delete, with: {paths: [~/old, /tmp/x]}}
)y",
         {"warning broad-permission [-] spec.permissions.filesystem.read[0] | filesystem.read "
          "covers '/' entirely; declare the folders the workflow really needs",
          "warning broad-permission [-] spec.permissions.filesystem.delete[0] | filesystem.delete "
          "covers '~' entirely; declare the folders the workflow really needs",
          "warning permission-missing [b] spec.steps[1].with.paths[1] | 'filesystem.delete' uses "
          "paths '/tmp/x', which the workflow's permissions do not cover (“Move to the Trash or delete in”)"}},
        {"a move reads and writes its source",
         R"y(  permissions: {filesystem: {read: [/a], write: [/b]}}
  steps: [{id: m, tool: filesystem.move, with: {source: /a, destination: /b}}]
)y",
         {"warning permission-missing [m] spec.steps[0].with.source | 'filesystem.move' uses "
          "source '/a', which the workflow's permissions do not cover (“Create or change files in”)"}},
        {"parameter defaults stand in; an unknown folder compares as a placeholder",
         R"y(  parameters: [{name: out, type: path, default: /tmp/report.pdf}, {name: dir, type: path}]
  variables: {sub: x}
  permissions: {filesystem: {write: ["${{ params.dir }}"]}}
  steps:
    - {id: w, tool: filesystem.write, with: {path: "${{ params.out }}", content: x}}
    - {id: v, tool: filesystem.write, with: {path: "${{ params.dir }}/a.txt", content: x}}
    - {id: s, tool: filesystem.write, with: {path: "/data/${{ vars.sub }}", content: x}}
)y",
         {"warning permission-missing [w] spec.steps[0].with.path | 'filesystem.write' uses path "
          "'${{ params.out }}', which the workflow's permissions do not cover (“Create or change files in”)"}},
    });
}

TEST(ValidationToolChecksTest, HostsOfUrls) {
    expectValidation({
        {"hosts lower-cased, ports ignored, wildcard subdomains only",
         R"y(  parameters: [{name: host, type: string}]
  permissions: {network: ["*.example.com"], browser: [example.com]}
  steps:
    - {id: a, tool: http.request, with: {url: "https://user@API.Eu.Example.com:8443/v1?q=1"}}
    - {id: b, tool: http.request, with: {url: "https://example.com/"}}
    - {id: c, tool: http.request, with: {url: "example.com/path"}}
    - {id: d, tool: browser.open, with: {url: "https://www.example.com"}}
    - {id: e, tool: browser.open, with: {url: "https://${{ params.host }}/x"}}
    - {id: f, tool: browser.open, with: {url: "//Example.COM/x"}}
)y",
         {"warning permission-missing [b] spec.steps[1].with.url | 'http.request' contacts "
          "'example.com', which permissions.network does not list",
          "warning permission-missing [d] spec.steps[3].with.url | 'browser.open' contacts "
          "'www.example.com', which permissions.browser does not list"}},
        {"a lone * is refused and covers no host",
         R"y(  permissions: {network: ["*"]}
  steps: [{id: a, tool: http.request, with: {url: "https://example.com"}}]
)y",
         {"error invalid-permission-host [-] spec.permissions.network[0] | network entry '*' does "
          "not allow every host; list the hosts the workflow really needs or use *.<domain>",
          "warning permission-missing [a] spec.steps[0].with.url | 'http.request' contacts "
          "'example.com', which permissions.network does not list"}},
    });
}

TEST(ValidationToolChecksTest, ExecutablesRuntimesAndFacilities) {
    expectValidation({
        {"an executable by path needs that path, one by name needs the name",
         R"y(  parameters: [{name: exe, type: string}]
  permissions: {processes: [git, /opt/tools/bin/run]}
  steps:
    - {id: a, tool: shell.run, with: {executable: /usr/bin/git}}
    - {id: b, tool: shell.run, with: {executable: git}}
    - {id: c, tool: shell.run, with: {executable: " /opt/tools/bin/../bin/run"}}
    - {id: d, tool: shell.run, with: {executable: run}}
    - {id: e, tool: shell.run, with: {executable: "${{ params.exe }}"}}
    - {id: f, tool: shell.run, with: {executable: ./run.sh}}
)y",
         {"warning permission-missing [a] spec.steps[0].with.executable | 'shell.run' executes "
          "'/usr/bin/git', which permissions.processes does not list",
          "warning permission-missing [d] spec.steps[3].with.executable | 'shell.run' executes "
          "'run', which permissions.processes does not list"}},
        {"script runtimes, clipboard, notifications and screen",
         R"y(  permissions: {scripts: [python3], clipboard: {write: true}}
  steps:
    - {id: a, tool: python.run, with: {code: "print(1)"}}
    - {id: b, tool: clipboard.read}
    - {id: c, tool: clipboard.write}
    - {id: d, tool: notifications.post, with: {message: hi}}
    - {id: e, tool: screen.capture, with: {destination: /tmp/shot.png}}
)y",
         {"error invalid-value [-] spec.permissions.scripts[0] | unknown script runtime "
          "'python3'; expected one of applescript, bash, javascript, jxa, python, swift",
          "warning permission-missing [a] spec.steps[0].tool | 'python.run' needs the script "
          "runtime 'python', which the workflow does not declare",
          "warning permission-missing [b] spec.steps[1].tool | 'clipboard.read' needs "
          "permissions.clipboard.read",
          "warning permission-missing [d] spec.steps[3].tool | 'notifications.post' needs "
          "permissions.notifications",
          "warning permission-missing [e] spec.steps[4].with.destination | 'screen.capture' uses "
          "destination '/tmp/shot.png', which the workflow's permissions do not cover (“Create or change files in”)",
          "warning permission-missing [e] spec.steps[4].tool | 'screen.capture' needs a "
          "permissions.screen scope (display, window:<bundleID> or region)"}},
        {"applications are matched exactly",
         R"y(  parameters: [{name: app, type: string}]
  permissions: {apps: {control: [com.example.app], accessibility: [com.example.app]}}
  steps:
    - {id: a, tool: system.launchApp, with: {bundleID: com.Example.App}}
    - {id: b, tool: system.launchApp, with: {bundleID: "${{ params.app }}"}}
    - {id: c, tool: accessibility.status, with: {bundleID: x}}
    - {id: d, tool: accessibility.press, with: {bundleID: org.other}}
    - {id: e, tool: accessibility.press, with: {bundleID: com.example.app}}
)y",
         {"warning permission-missing [a] spec.steps[0].with.bundleID | 'system.launchApp' needs "
          "app control of 'com.Example.App', which the workflow does not declare",
          "warning permission-missing [d] spec.steps[3].with.bundleID | 'accessibility.press' "
          "needs accessibility control of 'org.other', which the workflow does not declare"}},
        {"git tools ask for their repository folder only",
         R"y(  permissions: {filesystem: {read: [/work]}}
  steps:
    - {id: a, tool: git.status, with: {path: /repo}}
    - {id: b, tool: git.status, with: {path: /work/repo, cwd: /elsewhere}}
    - {id: c, tool: git.commit, with: {path: /work/repo, message: m}}
    - {id: d, tool: git.createPatch, with: {path: /work/repo}}
    - {id: e, tool: skill.run, with: {path: /elsewhere}}
)y",
         {"warning permission-missing [a] spec.steps[0].with.path | 'git.status' uses path "
          "'/repo', which the workflow's permissions do not cover (“Read files in”)",
          "warning permission-missing [c] spec.steps[2].with.path | 'git.commit' uses path "
          "'/work/repo', which the workflow's permissions do not cover (“Create or change files in”)"}},
    });
}

TEST(ValidationToolChecksTest, LiteralValues) {
    EXPECT_TRUE(Validation::isLiteral(JSONValue::parse(R"({"a": [1, "x", null, {"b": true}]})")));
    EXPECT_TRUE(Validation::isLiteral(JSONValue::parse("[]")));
    EXPECT_FALSE(Validation::isLiteral(JSONValue::parse(R"(["a", "${{ steps.x.output }}"])")));
    EXPECT_FALSE(Validation::isLiteral(JSONValue::parse(R"({"k": {"deep": "${{ 1 }}"}})")));
    // Keys are not values.
    EXPECT_TRUE(Validation::isLiteral(JSONValue::parse(R"({"${{ 1 }}": 1})")));
}

TEST(ValidationToolChecksTest, SymbolicValues) {
    const auto doc = testing::validDocument(R"y(  parameters:
    - {name: dir, type: path, default: /tmp}
    - {name: n, type: integer, default: 3}
    - {name: nested, type: string, default: "${{ params.dir }}"}
    - {name: open, type: string}
  steps: [{id: a, approval: ok}]
)y");
    const Validation validation(doc, {}, {}, {});
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"${{ params.dir }}/a", "/tmp/a"},
        {"${{params.n}}", "«n»"},
        {"${{ params.nested }}", "«nested»"},
        {"${{ params.open }}/${{ params.missing }}", "«open»/«missing»"},
        {"${{ params.dir.x }}", std::nullopt},
        {"${{ params['dir'] }}", std::nullopt},
        {"${{ vars.dir }}", std::nullopt},
        {"${{ params.dir", std::nullopt},
        {"${{ params. }}", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(validation.symbolic(c.text), c.expected) << c.text;

    struct Form {
        const char* path;
        std::optional<std::string> expected;
    };
    const Form forms[] = {
        {"~/a/./b/../c", "~/a/c"}, {"~/..", "~"},         {"~", "~"},
        {"/a//b/", "/a/b"},        {"/../x", "/x"},       {"  /tmp  ", "/tmp"},
        {"«dir»/a", "/«dir»/a"},   {"a/b", std::nullopt}, {"~bob/x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& form : forms)
        EXPECT_EQ(Validation::lexical(form.path), form.expected) << form.path;
}

} // namespace
} // namespace tarq::workflow
