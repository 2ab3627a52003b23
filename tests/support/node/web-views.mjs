// The web view tools on a booted virtual iPhone through the tool server:
// list_webviews lists its browser's page and script context from the
// device's web inspector daemon, inspect_webview_element measures elements
// of the page's document, a selector the page refuses and one that matches
// nothing fail with their texts, and open_web_inspector reaches the host,
// which has no windows here.
import assert from "node:assert/strict";
import { withSimSession } from "./sim-session.mjs";

await withSimSession(process.argv[2], async (session) => {
  const listing = await session.until(async () => {
    const answer = await session.callTool("list_webviews");
    return answer.isError ? null : answer.content[0].text;
  });
  const lines = listing.split("\n");
  assert.equal(lines[0], "2 web views on Test Phone (inspect_webview_element takes the id):");
  const page = lines[1].match(
    /^(\d+)\.1  page  Safari \(com\.apple\.mobilesafari\)  "Sheet Demo"  https:\/\/shop\.example\.test\/sheet\?…$/,
  );
  assert.ok(page, listing);
  const pid = page[1];
  assert.equal(lines[2], `${pid}.2  JSContext  Safari (com.apple.mobilesafari)  "Sheet Worker Context"`);
  assert.equal(lines.length, 3);
  assert.match(await session.text("list_webviews", { bundle_id: "com.example.none" }), /^No inspectable web views in com\.example\.none on Test Phone; 2 in other apps/);

  const measured = await session.text("inspect_webview_element", {
    target_id: `${pid}.1`,
    selector: "ul.sizes > li.size",
    properties: ["display", "backgroundColor"],
    max_elements: 2,
  });
  const head =
    `3 elements match "ul.sizes > li.size" in web view ${pid}.1 ("Sheet Demo", https://shop.example.test/sheet?…) ` +
    "on Test Phone (the first 2 measured; raise max_elements for more).\nCSS pixels; rect is relative to the " +
    "viewport (390×844 CSS px, scrolled 0,0, 3 device pixels per CSS pixel):\n";
  assert.ok(measured.startsWith(head), measured);
  const elements = JSON.parse(measured.slice(head.length));
  assert.equal(elements.length, 2);
  assert.deepEqual(elements[0].rect, { x: 16, y: 64, width: 358, height: 48 });
  assert.deepEqual(elements[0].computed, { display: "list-item", "background-color": "rgba(0, 0, 0, 0)" });
  assert.equal(elements[0].classes, "size selected");
  assert.equal(elements[0].text, "Small");
  assert.equal(elements[1].text, "Medium");
  assert.equal(elements[0].visible, true);

  const footer = await session.text("inspect_webview_element", { target_id: `${pid}.1`, selector: ".sheet-footer" });
  assert.ok(footer.startsWith(`1 element matches ".sheet-footer" in web view ${pid}.1`), footer);
  const [box] = JSON.parse(footer.slice(footer.indexOf("\n[") + 1));
  assert.deepEqual(box.inline, { padding: "10px !important" });
  assert.equal(box.computed.position, "fixed");
  assert.equal(box.text, "Add to bag");

  const hidden = await session.text("inspect_webview_element", { target_id: `${pid}.1`, selector: "p.hint" });
  assert.equal(JSON.parse(hidden.slice(hidden.indexOf("\n[") + 1))[0].visible, false);

  assert.equal(
    await session.failure("inspect_webview_element", { target_id: `${pid}.1`, selector: "li[" }),
    `Error: Nothing was sent: "li[" isn't a valid CSS selector: 'li[' is not a valid selector.`,
  );
  assert.equal(
    await session.failure("inspect_webview_element", { target_id: `${pid}.1`, selector: "table" }),
    `Error: No element matches "table" in web view ${pid}.1 ("Sheet Demo", https://shop.example.test/sheet?…) on ` +
      "Test Phone. The web view is there: check the selector (list_elements or a screenshot shows what's on screen).",
  );
  assert.equal(
    await session.failure("inspect_webview_element", { target_id: `${pid}.2`, selector: "li" }),
    `Error: Web view ${pid}.2 on Test Phone has no elements to measure: it isn't a web page (a JSContext or a ` +
      "service worker).",
  );
  assert.equal(
    await session.failure("inspect_webview_element", { target_id: `${pid}.9`, selector: "li" }),
    `Error: Web view ${pid}.9 isn't on Test Phone any more: page 9 of PID:${pid} is gone (closed, or replaced by a ` +
      "new web view).",
  );
  assert.equal(
    await session.failure("open_web_inspector", { target_id: "Safari" }),
    `Error: Nothing was sent: "Safari" isn't a web view id: list_webviews gives them (e.g. 5187.1).`,
  );
  assert.equal(
    await session.failure("open_web_inspector", { target_id: `${pid}.1` }),
    "Error: Web Inspector windows aren't available here",
  );
});
