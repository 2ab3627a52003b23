// One agent's session through the stdio bridge `tolvane`, with the
// official MCP client: it connects under the client name given, makes the
// calls given as JSON ([{ "name": …, "arguments": {…} }, …]) in order, and
// prints each call's first text on a line of its own. Exits 0 when every
// call answered without an error. A call with "cancelOnFile" is cancelled
// as an agent's user cancels it once that file exists (the client tells
// the server so), and prints "<name>: cancelled".
//
//   node agent-calls.mjs <tolvane> <client name> '<calls as JSON>'
import { existsSync } from "node:fs";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [bridgePath, clientName, callsText] = process.argv.slice(2);
if (!bridgePath || !clientName || !callsText) {
  console.error("usage: node agent-calls.mjs <tolvane> <client name> '<calls as JSON>'");
  process.exit(2);
}
const transport = new StdioClientTransport({ command: bridgePath, args: [], env: process.env, stderr: "inherit" });
const client = new Client({ name: clientName, version: "1.0.0" });
await client.connect(transport);
let failed = false;
for (const call of JSON.parse(callsText)) {
  const controller = new AbortController();
  const watch = call.cancelOnFile
    ? setInterval(() => existsSync(call.cancelOnFile) && controller.abort(), 50)
    : undefined;
  let result;
  try {
    result = await client.callTool({ name: call.name, arguments: call.arguments ?? {} }, undefined, {
      signal: controller.signal,
      timeout: 600_000,
    });
  } catch (error) {
    if (!controller.signal.aborted) throw error;
    console.log(`${call.name}: cancelled`);
    continue;
  } finally {
    clearInterval(watch);
  }
  const text = (result.content ?? []).find((item) => item.type === "text")?.text ?? "";
  console.log(`${call.name}: ${result.isError ? "error: " : ""}${text.split("\n")[0]}`);
  if (result.isError) failed = true;
}
await client.close();
process.exit(failed ? 1 : 0);
