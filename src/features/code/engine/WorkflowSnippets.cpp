#include "features/code/engine/WorkflowSnippets.h"

namespace tarq::features::code {

const std::string& WorkflowSnippets::starter() {
    static const std::string text = R"yaml(apiVersion: tarqsys/v1
kind: Automation
metadata:
  id: new-workflow
  name: )yaml" + starterName() + R"yaml(
  description: Lists a folder and checks the result.
spec:
  triggers:
    - type: manual
  parameters:
    - name: folder
      type: path
      default: ~/Documents
      description: Folder to inspect.
  permissions:
    filesystem:
      read: ["${{ params.folder }}"]
  steps:
    - id: list
      tool: filesystem.list
      with:
        path: ${{ params.folder }}
    - id: check
      needs: [list]
      verify:
        - truthy: ${{ steps.list.status == "succeeded" }}
)yaml";
    return text;
}

const std::vector<Snippet>& WorkflowSnippets::stepKinds() {
    static const std::vector<Snippet> snippets{
        {"tool", "Tool step",
         R"yaml(- id: listFiles
  tool: filesystem.list
  with:
    path: ~/Documents)yaml"},
        {"agent", "Agent step",
         R"yaml(- id: summarize
  agent: general
  objective: Summarise what the earlier steps found.
  inputs:
    notes: "")yaml"},
        {"if", "Condition (if / then / else)",
         R"yaml(- id: decide
  if: ${{ len(params.folder) > 0 }}
  then: [whenTrue]
  else: [whenFalse]
- id: whenTrue
  set:
    branch: yes
- id: whenFalse
  set:
    branch: no)yaml"},
        {"switch", "Switch",
         R"yaml(- id: route
  switch: ${{ params.kind }}
  cases:
    - value: report
      steps: [makeReport]
  default: [fallback]
- id: makeReport
  set:
    route: report
- id: fallback
  set:
    route: other)yaml"},
        {"foreach", "For each",
         R"yaml(- id: each
  foreach: ${{ steps.listFiles.output }}
  as: file
  concurrency: 1
  collect: inspect
  steps:
    - id: inspect
      tool: filesystem.metadata
      with:
        path: ${{ file.path }})yaml"},
        {"parallel", "Parallel branches",
         R"yaml(- id: both
  parallel:
    - name: first
      steps:
        - id: firstTask
          tool: system.info
    - name: second
      steps:
        - id: secondTask
          tool: system.diskUsage)yaml"},
        {"while", "While loop",
         R"yaml(- id: poll
  while: ${{ loop.index < 3 }}
  maxIterations: 3
  steps:
    - id: wait
      delay: 5)yaml"},
        {"approval", "Approval gate",
         R"yaml(- id: confirm
  approval: Continue with the changes described above?)yaml"},
        {"delay", "Delay",
         R"yaml(- id: pause
  delay: 5)yaml"},
        {"set", "Set variables",
         R"yaml(- id: prepare
  set:
    target: ~/Documents/Reports)yaml"},
        {"transform", "Transform",
         R"yaml(- id: compute
  transform: ${{ upper("value") }}
  into: result)yaml"},
        {"verify", "Verify",
         R"yaml(- id: check
  verify:
    - fileNonEmpty: ~/Documents/Reports/report.md)yaml"},
        {"subworkflow", "Subworkflow",
         R"yaml(- id: call
  subworkflow: other-workflow-id
  inputs:
    folder: ~/Documents)yaml"},
        {"notify", "Notification",
         R"yaml(- id: announce
  notify: The workflow finished.
  title: TARQ
  continueOnError: true)yaml"},
        {"fail", "Fail",
         R"yaml(- id: stop
  fail: Nothing to process.)yaml"},
        {"output", "Output",
         R"yaml(- id: result
  output:
    report: ~/Documents/Reports/report.md
  artifacts:
    - ~/Documents/Reports/report.md)yaml"},
    };
    return snippets;
}

const std::vector<Snippet>& WorkflowSnippets::patterns() {
    static const std::vector<Snippet> snippets{
        {"foreach-files", "For each file in a folder",
         R"yaml(- id: files
  tool: filesystem.list
  with:
    path: ~/Documents
- id: perFile
  needs: [files]
  foreach: ${{ steps.files.output }}
  as: file
  collect: info
  steps:
    - id: info
      tool: filesystem.metadata
      with:
        path: ${{ file.path }})yaml"},
        {"approval-gate", "Approval before a change",
         R"yaml(- id: review
  approval: Move the listed files to the Trash?
- id: apply
  needs: [review]
  tool: filesystem.trash
  with:
    path: ~/Documents/Old)yaml"},
        {"verify-block", "Verify the files that must exist",
         R"yaml(- id: verifyResult
  verify:
    - fileExists: ~/Documents/Reports/report.md
    - fileNonEmpty: ~/Documents/Reports/report.md
    - fileContains: ~/Documents/Reports/report.md
      text: Summary)yaml"},
        {"retry", "Retry with backoff",
         R"yaml(- id: fetch
  tool: http.request
  with:
    url: https://httpbin.org/json
  retry:
    maxAttempts: 3
    backoffSeconds: 2
    backoffMultiplier: 2
  timeoutSeconds: 30)yaml"},
        {"error-handler", "Handle a failure",
         R"yaml(- id: risky
  tool: filesystem.read
  with:
    path: ~/Documents/input.txt
  onError: recover
- id: recover
  notify: Reading the input failed, ${{ error.message }}
  title: TARQ)yaml"},
    };
    return snippets;
}

} // namespace tarq::features::code
