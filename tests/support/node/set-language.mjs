// set_language on a booted virtual iPhone: the simulator's preferences take
// the language first and the region format, its home process starts again,
// and the device names its apps in the new language, as its accessibility
// answers show through list_elements. Bad tags and region formats are
// refused with the tool's own texts, and the device stays as it was.
import assert from "node:assert/strict";
import { withSimSession } from "./sim-session.mjs";

// The simulator's global preference `key`, as the stand-in's defaults prints it.
function preference(session, key) {
  return session.xcrun(["simctl", "spawn", session.phone, "defaults", "read", "-g", key]);
}

// The home screen's listing once it names the test app's icon `label`.
async function homeShowing(session, label) {
  return session.until(async () => {
    const answer = await session.callTool("list_elements");
    const text = answer.content.map((piece) => piece.text).join("\n");
    return !answer.isError && text.includes(`Icon "${label}"`) ? text : null;
  });
}

const NOT_A_TAG = "isn't a language tag: give one such as fr, pt-BR, zh-Hans or ja";
const UNKNOWN = "isn't a language Tolvane knows: give a tag such as fr, pt-BR, zh-Hans or ja";

await withSimSession(process.argv[2], async (session) => {
  await homeShowing(session, "Tolvane Test");
  assert.match(preference(session, "AppleLanguages"), /^\(\s*"en-US"\s*\)$/);

  // Refused before anything reaches the device.
  const refusals = [
    [{ language: "" }, `Error: language "" ${NOT_A_TAG}`],
    [{ language: "fr FR" }, `Error: language "fr FR" ${NOT_A_TAG}`],
    [{ language: "a".repeat(41) }, `Error: language "${"a".repeat(41)}" ${NOT_A_TAG}`],
    [{ language: "klingonese" }, `Error: language "klingonese" ${UNKNOWN}`],
    [{ language: "fr-QQ" }, 'Error: language "fr-QQ" names no region Tolvane knows (QQ): give a tag such as fr, fr-CA or pt-BR'],
    [{ language: "fr", locale: "  " }, 'Error: locale "  " isn\'t a region format: give one such as fr_FR, en_GB or ja_JP'],
    [{ language: "fr", locale: "fr" },
      'Error: locale "fr" isn\'t a region format Tolvane knows: give a language and a region, such as fr_FR, en_GB or ja_JP'],
  ];
  for (const [args, message] of refusals) assert.equal(await session.failure("set_language", args), message, JSON.stringify(args));
  assert.match(preference(session, "AppleLanguages"), /^\(\s*"en-US"\s*\)$/);

  // French in the region the device had.
  assert.equal(
    await session.text("set_language", { language: " fr " }),
    "Test Phone shows French (fr) now, region format fr_US. Its languages, in order: fr, en-US. SpringBoard started " +
      "again, so the apps that were open closed.",
  );
  assert.match(preference(session, "AppleLanguages"), /^\(\s*fr,\s*"en-US"\s*\)$/);
  assert.equal(preference(session, "AppleLocale"), "fr_US");
  const french = await homeShowing(session, "Test Tolvane");
  assert.doesNotMatch(french, /Icon "Tolvane Test"/);

  // German with a region format of its own.
  assert.equal(
    await session.text("set_language", { language: "de_DE", locale: "de-ch@calendar=gregorian", device: "test phone" }),
    "Test Phone shows German (Germany) (de-DE) now, region format de_CH. Its languages, in order: de-DE, fr, en-US. " +
      "SpringBoard started again, so the apps that were open closed.",
  );
  assert.equal(preference(session, "AppleLocale"), "de_CH");
  await homeShowing(session, "Tolvane-Test");

  // Back to English, in the Swiss region the device has now.
  assert.equal(
    await session.text("set_language", { language: "en-US" }),
    "Test Phone shows English (United States) (en-US) now, region format en_CH. Its languages, in order: en-US, " +
      "de-DE, fr. SpringBoard started again, so the apps that were open closed.",
  );
  await homeShowing(session, "Tolvane Test");
});
