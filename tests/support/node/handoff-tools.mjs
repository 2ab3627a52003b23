// request_human_action on a booted virtual iPhone, with the test server's
// hand-off console standing in for the app's banners: a request the user
// finishes, one they dismiss, one nobody answers in time, and a locked
// phone that the user unlocks while the agent waits.
import assert from "node:assert/strict";
import { withSimSession } from "./sim-session.mjs";

await withSimSession(
  process.argv[2],
  async (session) => {
    // The user does it and says so.
    const finishedCall = session.text("request_human_action", { reason: "  Trust the Vantorel CA profile.\n" });
    const asked = await session.nextEvent("handoff");
    assert.equal(asked.reason, "Trust the Vantorel CA profile.");
    assert.equal(asked.device, session.phone);
    session.answerHandoff("done");
    assert.equal(await finishedCall, "The user finished the action. Take a screenshot to continue.");
    assert.deepEqual(await session.nextEvent("handoff-finished"), {
      event: "handoff-finished",
      id: asked.id,
      completed: true,
    });

    // The user closes it without doing it.
    const dismissedCall = session.text("request_human_action", { reason: "Approve the VPN" });
    await session.nextEvent("handoff");
    session.answerHandoff("dismiss");
    assert.match(await dismissedCall, /^The user dismissed your request without doing it\./);
    assert.equal((await session.nextEvent("handoff-finished")).completed, false);

    // Nobody answers within the agent's time; a blank reason still asks.
    const unanswered = session.text("request_human_action", { reason: " \t", timeout_seconds: 1 });
    assert.equal((await session.nextEvent("handoff")).reason, "Action needed");
    assert.equal(
      await unanswered,
      "The user hasn't responded yet (timed out). You may wait longer or stop.",
    );
    assert.equal((await session.nextEvent("handoff-finished")).completed, false);

    // A locked phone: the request ends once the user has unlocked it.
    await session.lockSimulator(session.phone, "1234");
    const unlockCall = session.text("request_human_action", { reason: "Unlock the phone", timeout_seconds: 120 });
    assert.equal((await session.nextEvent("handoff")).reason, "Unlock the phone");
    await session.lockSimulator(session.phone, null);
    await session.until(() => !session.reportsLocked(session.phone), 10);
    assert.equal(
      await unlockCall,
      "The user unlocked the device, which ended your request. Take a screenshot to continue, and call " +
        "request_human_action again if you asked for more than unlocking it.",
    );
    assert.equal((await session.nextEvent("handoff-finished")).completed, true);
  },
  { handoffs: true },
);
