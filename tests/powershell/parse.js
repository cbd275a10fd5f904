#!/usr/bin/env node
// Parses PowerShell texts with the tree-sitter grammar of PowerShell and tells where
// each one fails to parse.
//
//   node tests/powershell/parse.js < TEXTS.json
//
// Reads a JSON list of {"path", "line", "text"} (line: the line of the file the text
// begins on) and writes a JSON list of {"path", "line", "kind", "near"}, one for each
// ERROR or MISSING node: the file's line it begins on, which of the two, and the text
// around it. An empty list: every text parses.
"use strict";
const fs = require("fs");
const { Parser, Language } = require("web-tree-sitter");

function faults(node, found) {
  if (node.isMissing) {
    found.push({ node, kind: "MISSING " + node.type });
  } else if (node.isError) {
    found.push({ node, kind: "ERROR" });
  }
  // An ERROR node's children may hold further faults; a node without any holds none.
  if (node.hasError || node.isError) {
    for (let i = 0; i < node.childCount; i++) faults(node.child(i), found);
  }
  return found;
}

async function main() {
  const texts = JSON.parse(fs.readFileSync(0, "utf8"));
  await Parser.init();
  const grammar = require.resolve("tree-sitter-powershell/tree-sitter-powershell.wasm");
  const parser = new Parser();
  parser.setLanguage(await Language.load(grammar));
  const report = [];
  for (const { path, line, text } of texts) {
    const tree = parser.parse(text);
    for (const { node, kind } of faults(tree.rootNode, [])) {
      const lineText = text.split("\n")[node.startPosition.row] || "";
      report.push({
        path,
        line: line + node.startPosition.row,
        kind,
        near: lineText.slice(Math.max(0, node.startPosition.column - 20),
                             node.startPosition.column + 40),
      });
    }
    tree.delete();
  }
  process.stdout.write(JSON.stringify(report));
}

main().catch((error) => {
  process.stderr.write(String(error && error.stack || error) + "\n");
  process.exit(2);
});
