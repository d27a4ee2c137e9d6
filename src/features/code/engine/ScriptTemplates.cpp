#include "features/code/engine/ScriptTemplates.h"

#include <utility>

namespace tarq::features::code::ScriptTemplates {

std::vector<Snippet> templates(WorkbenchLanguage language) {
    switch (language) {
    case WorkbenchLanguage::bash:
        return {
            {"bash.hello", "List the working folder",
             "#!/bin/bash\nset -euo pipefail\n\necho \"Working in $(pwd)\"\nls -la | head -n 20\n"},
            {"bash.loop", "Loop over files",
             "#!/bin/bash\nset -euo pipefail\n\nfor file in *; do\n    [ -f \"$file\" ] || continue\n    size=$(wc -c < \"$file\")\n    echo \"$file: $size bytes\"\ndone\n"},
            {"bash.artifact", "Write a report to the run's artifacts",
             "#!/bin/bash\nset -euo pipefail\n\nreport=\"$TARQ_ARTIFACTS_DIR/report.txt\"\n{\n    echo \"Report generated on $(date)\"\n    echo \"Files: $(ls | wc -l)\"\n} > \"$report\"\necho \"Wrote $report\"\n"},
            {"bash.skill", "Skill entry (JSON in, JSON out)",
             "#!/bin/bash\nset -euo pipefail\n\n# A skill reads its input object on stdin and prints one JSON object.\ninput=$(cat)\ncount=$(printf '%s' \"$input\" | wc -c | tr -d ' ')\nprintf '{\"bytes\": %s}\\n' \"$count\"\n"},
        };
    case WorkbenchLanguage::python:
        return {
            {"python.hello", "Summarise the working folder",
             "import os\n\nentries = sorted(os.listdir(\".\"))\nprint(f\"{len(entries)} entries in {os.getcwd()}\")\nfor name in entries[:20]:\n    print(\" -\", name)\n"},
            {"python.csv", "Read a CSV file",
             "import csv\nimport sys\n\npath = sys.argv[1] if len(sys.argv) > 1 else \"data.csv\"\nwith open(path, newline=\"\") as handle:\n    rows = list(csv.DictReader(handle))\nprint(f\"{len(rows)} rows, columns: {', '.join(rows[0].keys()) if rows else 'none'}\")\n"},
            {"python.artifact", "Write a JSON report to the run's artifacts",
             "import json\nimport os\n\nreport = {\"cwd\": os.getcwd(), \"entries\": len(os.listdir(\".\"))}\npath = os.path.join(os.environ[\"TARQ_ARTIFACTS_DIR\"], \"report.json\")\nwith open(path, \"w\") as handle:\n    json.dump(report, handle, indent=2)\nprint(\"Wrote\", path)\n"},
            {"python.skill", "Skill entry (JSON in, JSON out)",
             "import json\nimport sys\n\n# A skill reads its input object on stdin and prints one JSON object.\ndata = json.load(sys.stdin)\ntext = str(data.get(\"text\", \"\"))\nprint(json.dumps({\"words\": len(text.split()), \"characters\": len(text)}))\n"},
        };
    case WorkbenchLanguage::applescript:
        return {
            {"applescript.compute", "Compute a value",
             "-- Pure computation: no application is addressed, so no target is needed.\nset total to 0\nrepeat with n from 1 to 10\n    set total to total + n\nend repeat\nreturn \"Sum of 1 to 10 is \" & total\n"},
            {"applescript.finder", "Ask the file manager (needs the target org.gnome.Nautilus)",
             "tell application id \"org.gnome.Nautilus\"\n    return name of startup disk\nend tell\n"},
        };
    case WorkbenchLanguage::jxa:
        return {
            {"jxa.compute", "Compute a value",
             "// Pure computation: no application is addressed, so no target is needed.\nconst values = [1, 2, 3, 4, 5]\nconst total = values.reduce((sum, n) => sum + n, 0)\n`Total: ${total}`\n"},
            {"jxa.finder", "Ask the file manager (needs the target org.gnome.Nautilus)",
             "const files = Application(\"org.gnome.Nautilus\")\nfiles.startupDisk.name()\n"},
        };
    case WorkbenchLanguage::swift:
        return {
            {"swift.hello", "List the working folder",
             "import Foundation\n\nlet folder = FileManager.default.currentDirectoryPath\nlet entries = (try? FileManager.default.contentsOfDirectory(atPath: folder)) ?? []\nprint(\"\\(entries.count) entries in \\(folder)\")\nfor name in entries.sorted().prefix(20) {\n    print(\" -\", name)\n}\n"},
            {"swift.json", "Encode a value as JSON",
             "import Foundation\n\nstruct Report: Codable {\n    var title: String\n    var count: Int\n}\n\nlet data = try JSONEncoder().encode(Report(title: \"Example\", count: 3))\nprint(String(decoding: data, as: UTF8.self))\n"},
        };
    case WorkbenchLanguage::javascript:
        return {
            {"javascript.hello", "Compute and print",
             "// Runs in the JavaScriptCore shell: print() and readFile() exist, there is no Node API.\nconst values = [3, 1, 4, 1, 5, 9]\nconst sorted = [...values].sort((a, b) => a - b)\nprint(`Sorted: ${sorted.join(\", \")}`)\nprint(`Sum: ${values.reduce((a, b) => a + b, 0)}`)\n"},
            {"javascript.json", "Transform JSON",
             "const input = '{\"items\": [{\"name\": \"a\", \"size\": 3}, {\"name\": \"b\", \"size\": 7}]}'\nconst data = JSON.parse(input)\nconst total = data.items.reduce((sum, item) => sum + item.size, 0)\nprint(JSON.stringify({ count: data.items.length, total }))\n"},
        };
    }
    std::unreachable();
}

std::string starter(WorkbenchLanguage language) { return templates(language).front().body; }

} // namespace tarq::features::code::ScriptTemplates
