// The import preview and the imports, through the command table, on fixture
// files and a real database.

#include <gmock/gmock.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/exchange_fixture.hpp"
#include "exchange/encrypted_payload.hpp"
#include "exchange/exports.hpp"
#include "exchange/imports.hpp"
#include "support/scoped_state.hpp"

namespace dovex::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Writes just these four keys. Script type, browser channel and category are left out, so a test
// that cares about one adds it to the returned object, and the others show what an import does
// with an absent key.
json script_json(const std::string& origin, const std::string& name,
                 const std::string& code = "print(1)") {
  return {{"origin_id", origin}, {"name", name}, {"description", "from file"}, {"code", code}};
}

// Without a default the key is left out altogether, while an empty string is written as an empty
// default. WhatAnOverwriteKeeps relies on the second form: "added" is given "" and is listed with
// a null default.
json file_field(const std::string& name, const std::optional<std::string>& default_value = {}) {
  json f = {{"name", name}, {"label", "F-" + name}, {"field_type", "text"}, {"timing", "preset"}};
  if (default_value) f["default_value"] = *default_value;
  return f;
}

// The two-space indent matters beyond looks: it puts a blank after each colon, and
// with_repeated_version searches for that exact spelling of the version. dump also throws on text
// that is not UTF-8, so such a file has to be written by hand.
std::string single_file(const json& script, const json& fields = json::array(), int version = 1) {
  return json({{"format", "dovex-script"},
               {"version", version},
               {"script", script},
               {"fields", fields}})
      .dump(2);
}

// Pairs a script with its own fields, as one element of a bundle's entries. The origin id inside
// the script is what a bundle import selects by.
json entry(const json& script, const json& fields = json::array()) {
  return {{"script", script}, {"fields", fields}};
}

// The category here belongs to the bundle as a whole and is null unless given. It is separate from
// the group_name that a script inside an entry may carry.
std::string bundle_file(const json& entries, const json& category = nullptr, int version = 1) {
  return json({{"format", "dovex-script-bundle"},
               {"version", version},
               {"category", category},
               {"entries", entries}})
      .dump(2);
}

// Adds library set-up and short forms of the import commands to the exchange fixture. The short
// forms go through ok, so they suit calls that must succeed; refusals are checked with error and
// the exact message. Direct SQL through raw sets or reads what the commands would not show.
class ImportCommandsTest : public ExchangeTest {
 protected:
  // A library script of the given origin created at the given time.
  std::string library_script(const std::string& name, const std::string& origin,
                             const std::string& created_at = "2026-01-01T00:00:00+00:00") {
    // The script is added first and then patched by SQL, because a test must choose both the
    // origin and the creation time that decide the pairing. The values are pasted between single
    // quotes, so callers pass text without a quote in it.
    const std::string id = add_script(name);
    raw().exec("UPDATE scripts SET origin_id = '" + origin + "', created_at = '" + created_at +
               "' WHERE id = '" + id + "'");
    return id;
  }

  // With no password the key is absent from the arguments, not null. An encrypted file then still
  // gives an answer, one that only says it is encrypted.
  json preview(const std::string& file, const std::optional<std::string>& password = {}) {
    json args = {{"path", file}};
    if (password) args["password"] = *password;
    return ok("check_import", args);
  }

  // A null override is sent explicitly and leaves each entry the category of its own script
  // record. An empty string is an override like any other and sets the category to the empty text.
  json import_bundle(const std::string& file, const json& selected,
                     const json& override_category = nullptr) {
    return ok(
        "import_bundle",
        {{"path", file}, {"selectedOriginIds", selected}, {"overrideCategory", override_category}});
  }

  std::string name_of(const std::string& id) {
    return raw().scalar("SELECT name FROM scripts WHERE id = '" + id + "'").value_or("<none>");
  }
};

// Entries of one origin pair in file order with the library's scripts of that
// origin, oldest first; an empty origin pairs with nothing.
TEST_F(ImportCommandsTest, PreviewReportsEachEntrysPartner) {
  // Created at one instant: the one stored first is the older.
  library_script("A-first", "A", "2026-02-01T00:00:00+00:00");
  library_script("A-second", "A", "2026-02-01T00:00:00+00:00");
  // Stored last but created first, so it must pair before the other two: creation time decides,
  // and the order of storing only breaks ties.
  library_script("A-oldest", "A", "2025-12-31T00:00:00+00:00");
  library_script("No origin", "");
  // The four entries of origin A meet three library scripts: x1 takes A-oldest, " x3 " takes
  // A-first, x4 takes A-second, and x5 is left without a partner. B is unknown to the library, and
  // x6 stays alone although a library script has an empty origin too.
  const std::string file = write(
      "b.dovex",
      bundle_file(json::array({entry(script_json("A", "x1")), entry(script_json("B", "x2")),
                               entry(script_json("A", " x3 ")), entry(script_json("A", "x4")),
                               entry(script_json("A", "x5")), entry(script_json("", "x6"))})));
  const json answer = preview(file);
  EXPECT_EQ(answer["kind"], "bundle");
  EXPECT_EQ(answer["encrypted"], false);
  EXPECT_EQ(answer["category"], nullptr);
  std::vector<json> partners;
  for (const auto& e : answer["entries"]) partners.push_back(e["existingName"]);
  EXPECT_THAT(partners, ElementsAre("A-oldest", nullptr, "A-first", "A-second", nullptr, nullptr));
  // The whole object is compared, so an extra or renamed key fails here. The blanks around x3 must
  // come back untouched.
  EXPECT_EQ(
      answer["entries"][2],
      json({{"originId", "A"}, {"name", " x3 "}, {"exists", true}, {"existingName", "A-first"}}));

  // A single file counts as the first entry of its origin, so it meets the oldest of the three
  // scripts.
  EXPECT_EQ(preview(write("a.dovex", single_file(script_json("A", "mine")))),
            json({{"kind", "single"},
                  {"encrypted", false},
                  {"exists", true},
                  {"existingName", "A-oldest"},
                  {"importName", "mine"}}));
  EXPECT_EQ(preview(write("e.dovex", single_file(script_json("", "mine"))))["exists"], false);
}

TEST_F(ImportCommandsTest, PreviewRefusesFilesThatCannotBeImported) {
  const json good = script_json("o", "n");
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  // The bundle that is both empty and of version 2 fixes the order of the checks: the version is
  // judged before the entries. The case with the byte 0xff is a literal because the JSON library
  // refuses to write such a string.
  const std::vector<Case> cases = {
      {"version 2", single_file(good, json::array(), 2), "Unsupported version"},
      {"empty bundle of version 2", bundle_file(json::array(), nullptr, 2), "Unsupported version"},
      {"empty bundle", bundle_file(json::array()), "Bundle is empty"},
      {"not JSON", "dovex", "Invalid file format: expected value at line 1 column 1"},
      {"not UTF-8", "{\"format\": \"dovex-script\", \"x\": \"\xff\"}",
       "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error("check_import", {{"path", write("f.dovex", c.text)}}), c.error) << c.name;
  }
  EXPECT_EQ(error("check_import", {{"path", path("absent.dovex").string()}}),
            "No such file or directory (os error 2)");
  // Version 0 is accepted like version 1, so the check must not demand exactly 1.
  EXPECT_EQ(preview(write("v0.dovex", single_file(good, json::array(), 0)))["kind"], "single");
  // A blank name is what a library of an earlier version holds and exports.
  EXPECT_EQ(preview(write("b.dovex", single_file(script_json("o", "\u3000"))))["importName"],
            "\u3000");
}

// What the preview refuses, no import takes, plain or encrypted; an encrypted
// file's wrapper of a later version is refused too, before its password.
TEST_F(ImportCommandsTest, EveryImportRefusesWhatThePreviewRefuses) {
  // The partner shares the origin "o" with the files below, so an update has a real target. If a
  // refusal came only after a write, the name or the count checked at the end would change.
  library_script("Partner", "o");
  const json good = script_json("o", "n");
  json odd_type = good;
  odd_type["script_type"] = "../../../etc/passwd";
  // The odd field sits in a separate array, so the script itself stays good and the refusal can
  // come only from the timing.
  json odd_timing = json::array({file_field("f")});
  odd_timing[0]["timing"] = "later";
  json nul_category = good;
  // The length is passed because a string built from the bare literal would stop at the NUL and
  // hold just "C". The script name in the cases below is built the same way.
  nul_category["group_name"] = std::string("C\0", 2);
  const std::string repeated_version = R"("version": 1, "version": 2)";
  // The repeated key has to be made in the text, since a JSON object holds a key once. The 12 is
  // the length of the searched text: nine characters for the quoted word, then the colon, the
  // blank and the digit. The text must contain it, or replace throws for a position past the end.
  auto with_repeated_version = [&](std::string text) {
    return text.replace(text.find(R"("version": 1)"), 12, repeated_version);
  };
  struct Case {
    std::string name;
    std::string single;
    std::string bundle;
    std::string error;
  };
  // In the cases of timing and script type the bundle starts with a good entry, so one bad entry
  // further on must refuse the whole file. Messages that quote the offending value must give it
  // back exactly as written.
  std::vector<Case> cases = {
      {"version 2", single_file(good, json::array(), 2),
       bundle_file(json::array({entry(good)}), nullptr, 2), "Unsupported version"},
      {"timing outside its set", single_file(good, odd_timing),
       bundle_file(json::array({entry(good), entry(good, odd_timing)})),
       R"(Invalid timing "later" of field "f" (expected "preset" or "runtime"))"},
      {"script type outside its set", single_file(odd_type),
       bundle_file(json::array({entry(good), entry(odd_type)})),
       R"(Invalid script type "../../../etc/passwd" (expected "standard" or "browser"))"},
      {"NUL in a name", single_file(script_json("o", std::string("a\0b", 3))),
       bundle_file(json::array({entry(script_json("o", std::string("a\0b", 3)))})),
       "Script name must not contain a NUL character"},
      {"NUL in a category", single_file(nul_category),
       bundle_file(json::array({entry(nul_category)})),
       "Category must not contain a NUL character"},
  };
  // Each again inside an encrypted wrapper, whose own version is read first.
  auto encrypted = [](std::string_view format, const std::string& plain, int version = 1) {
    // The version given here is the wrapper's; the document inside carries its own. This lets a
    // case put a good version 1 document inside a wrapper of version 2.
    return json({{"format", format},
                 {"version", version},
                 {"payload", *exchange::encrypt_export_payload(plain, "pw")}})
        .dump();
  };
  // The size is taken once, before the loop, because the body appends to the same vector. The five
  // plain cases become ten; with a live size the loop would go on to wrap the wrapped ones without
  // end.
  for (std::size_t i = 0, plain = cases.size(); i < plain; ++i) {
    // This reference holds only until the vector grows. The new case is built completely from it
    // before push_back can move the elements, so nothing may read c after that call.
    const Case& c = cases[i];
    cases.push_back({"encrypted " + c.name, encrypted("dovex-script-encrypted", c.single),
                     encrypted("dovex-script-bundle-encrypted", c.bundle), c.error});
  }
  // Outside only: an encrypted document's repeated key is refused as such.
  cases.push_back({"repeated version", with_repeated_version(single_file(good)),
                   with_repeated_version(bundle_file(json::array({entry(good)}))),
                   "Unsupported version"});
  // This case must stay the last one, because the check after the loop takes its file from
  // cases.back().
  cases.push_back(
      {"encrypted wrapper of version 2", encrypted("dovex-script-encrypted", single_file(good), 2),
       encrypted("dovex-script-bundle-encrypted", bundle_file(json::array({entry(good)})), 2),
       "Unsupported version"});

  for (const auto& c : cases) {
    const std::string single = write("s.dovex", c.single);
    const std::string bundle = write("b.dovex", c.bundle);
    // The password goes along with the plain files as well, where it must make no difference to
    // the error.
    const json password = "pw";
    EXPECT_EQ(error("check_import", {{"path", single}, {"password", password}}), c.error) << c.name;
    EXPECT_EQ(error("check_import", {{"path", bundle}, {"password", password}}), c.error) << c.name;
    for (const char* mode : {"new", "update"}) {
      EXPECT_EQ(error("import_script", {{"path", single}, {"mode", mode}, {"password", password}}),
                c.error)
          << c.name << " " << mode;
    }
    // The entries have the origin "o", so the selection does match them. Otherwise the import
    // could fail for having nothing selected, and the test would prove nothing about the file.
    EXPECT_EQ(error("import_bundle", {{"path", bundle},
                                      {"selectedOriginIds", json::array({"o", ""})},
                                      {"password", password}}),
              c.error)
        << c.name;
  }
  // With no password, an encrypted file of version 1 would preview as merely encrypted. The
  // version error in its place shows that the wrapper's version is read before any password is
  // asked for.
  const std::string newer = write("w.dovex", cases.back().single);
  EXPECT_EQ(error("check_import", {{"path", newer}}), "Unsupported version");
  EXPECT_EQ(script_count(), 1);
  EXPECT_EQ(*raw().scalar("SELECT name FROM scripts"), "Partner");
}

// A single script's file whose script record is missing, or holds neither a
// name nor code, holds no script: every import refuses it, plain or under a
// password, whose payload may be any document, a bundle among them. A blank
// name beside code, or a name beside blank code, is a script and comes in.
TEST_F(ImportCommandsTest, AFileWithoutItsScriptIsRefused) {
  const std::string partner = library_script("Partner", "o");
  const json fields = json::array({file_field("f")});
  // Adds only the format, so several of these files have no version at all. They must still fail
  // for their script and not for their version.
  auto single = [](json members) {
    members["format"] = "dovex-script";
    return members.dump();
  };
  auto encrypted = [](const std::string& plain) {
    return json({{"format", "dovex-script-encrypted"},
                 {"version", 1},
                 {"payload", *exchange::encrypt_export_payload(plain, "pw")}})
        .dump();
  };
  std::vector<std::pair<std::string, std::string>> refused = {
      {"no script", single(json::object())},
      {"no script beside fields", single({{"version", 1}, {"fields", fields}})},
      {"script of no members", single({{"version", 1}, {"script", json::array()}})},
      {"script of no keys", single({{"script", json::object()}, {"fields", fields}})},
      {"blank name and code", single({{"script", script_json("o", " \u3000", "\n\t")}})},
  };
  // As the vector grows inside the loop, the count of plain cases is fixed first: five files give
  // five encrypted twins.
  for (std::size_t i = 0, plain = refused.size(); i < plain; ++i) {
    refused.emplace_back("encrypted " + refused[i].first, encrypted(refused[i].second));
  }
  // The wrapper claims a single script while the payload is a bundle holding a perfectly good one.
  // The import must not reach into the bundle, and it reports the script as absent.
  refused.emplace_back("encrypted bundle",
                       encrypted(bundle_file(json::array({entry(script_json("o", "n"))}))));
  refused.emplace_back("encrypted object", encrypted("{}"));

  for (const auto& [name, text] : refused) {
    const std::string file = write("s.dovex", text);
    EXPECT_EQ(error("check_import", {{"path", file}, {"password", "pw"}}),
              "Script name and code are required")
        << name;
    for (const char* mode : {"new", "update"}) {
      EXPECT_EQ(error("import_script", {{"path", file}, {"mode", mode}, {"password", "pw"}}),
                "Script name and code are required")
          << name << " " << mode;
    }
  }
  EXPECT_EQ(script_count(), 1);
  EXPECT_EQ(name_of(partner), "Partner");
  // Some of the refused files carried a field without a usable script. None of those fields may be
  // left in the table.
  EXPECT_EQ(*raw().scalar("SELECT COUNT(*) FROM input_fields"), "0");

  // The other side of the rule: one of the two texts is enough. Each script goes through as a
  // plain and as an encrypted file, which makes four imports, and the blank text must come back
  // unchanged.
  const std::vector<json> scripts = {script_json("", "", "print(1)"), script_json("", "n", "")};
  for (const auto& script : scripts) {
    for (const std::string& text : {single_file(script), encrypted(single_file(script))}) {
      const json created = ok(
          "import_script", {{"path", write("s.dovex", text)}, {"mode", "new"}, {"password", "pw"}});
      EXPECT_EQ(created["name"], script["name"]);
      EXPECT_EQ(created["code"], script["code"]);
    }
  }
}

// A blank name, and a name, a description or a category (a script's or the
// bundle's) longer than 10,000 characters, come in as they are: a library of
// an earlier version stored them, and its exports hold them. A category the
// user gives the import is judged as a new one.
TEST_F(ImportCommandsTest, TextsBeyondTodaysLimitsComeInAsTheyAre) {
  // 10,001 characters, one more than the limit. Each takes three bytes in UTF-8, so the text is
  // 30,003 bytes long.
  std::string over;
  for (int i = 0; i < 10'001; ++i) over += "あ";
  for (const char* member : {"name", "description", "group_name", "category"}) {
    json script = script_json("o", "n");
    // The assignment below goes to one of two places: for "category" to the bundle's category,
    // otherwise to a key of the script. Only the chosen side is evaluated, so the script does not
    // gain a stray "category" key.
    json category = "C";
    (member == std::string("category") ? category : script[member]) = over;
    const std::string single = write("s.dovex", single_file(script));
    const std::string bundle =
        write("b.dovex", bundle_file(json::array({entry(script)}), category));
    EXPECT_EQ(preview(single)["kind"], "single") << member;
    EXPECT_EQ(preview(bundle)["category"], category) << member;
    const json created = ok("import_script", {{"path", single}, {"mode", "new"}});
    if (member != std::string("category")) {
      EXPECT_EQ(created[member], over) << member;
    }
    // The single import just before created a script of origin "o", so the bundle overwrites it.
    // The long text therefore passes through both the creating and the updating path.
    EXPECT_EQ(import_bundle(bundle, json::array({"o"}))["updated"].size(), 1u) << member;
    // Empties the library so that each round pairs with its own script, and so that the count at
    // the end covers only what is imported after the loop.
    raw().exec("DELETE FROM scripts");
  }
  const std::string blank = write("s.dovex", single_file(script_json("o", "")));
  EXPECT_EQ(ok("import_script", {{"path", blank}, {"mode", "new"}})["name"], "");

  const std::string bundle =
      write("b.dovex", bundle_file(json::array({entry(script_json("o", "n"))})));
  // The same text that came in from a file is refused when it is the override. The file itself is
  // good, so only the override can cause the error.
  EXPECT_EQ(error("import_bundle", {{"path", bundle},
                                    {"selectedOriginIds", json::array({"o"})},
                                    {"overrideCategory", over}}),
            "Category is too long");
  // The one script is the blank-named import from above; the refused bundle added nothing.
  EXPECT_EQ(script_count(), 1);
}

// A null type or timing reads as the empty text (the format's zero value):
// the import takes it as the first of its set, a standard script with a text
// field asked before the run, plain or encrypted, alone or in a bundle. A
// field type outside the set comes in as "text", as an export writes it.
TEST_F(ImportCommandsTest, EmptyTypesAndTimingsReadAsTheirDefaults) {
  json script = script_json("o", "n");
  script["script_type"] = "";
  json nulls = file_field("q");
  nulls["field_type"] = nullptr;
  nulls["timing"] = nullptr;
  json blanks = file_field("r");
  blanks["field_type"] = "";
  blanks["timing"] = "";
  // A field whose type is replaced must still keep its default, which is checked at the end of the
  // loop.
  json textarea = file_field("s", "kept");
  textarea["field_type"] = "textarea";
  // The set is matched by exact case: "Password" is not the known type "password", so the field
  // becomes "text". Its timing is valid and must survive that change.
  json other_case = file_field("t");
  other_case["field_type"] = "Password";
  other_case["timing"] = "runtime";
  const json fields = json::array({nulls, blanks, textarea, other_case});
  const std::string single_text = single_file(script, fields);
  const std::string bundle_text = bundle_file(json::array({entry(script, fields)}));
  auto encrypted = [](std::string_view format, const std::string& plain) {
    return json({{"format", format},
                 {"version", 1},
                 {"payload", *exchange::encrypt_export_payload(plain, "pw")}})
        .dump();
  };
  const std::vector<std::pair<std::string, std::string>> files = {
      {single_text, bundle_text},
      {encrypted("dovex-script-encrypted", single_text),
       encrypted("dovex-script-bundle-encrypted", bundle_text)},
  };
  for (const auto& [single_file_text, bundle_file_text] : files) {
    const std::string single = write("s.dovex", single_file_text);
    const std::string bundle = write("b.dovex", bundle_file_text);
    EXPECT_EQ(ok("check_import", {{"path", single}, {"password", "pw"}})["importName"], "n");
    const json created =
        ok("import_script", {{"path", single}, {"mode", "new"}, {"password", "pw"}});
    EXPECT_EQ(created["script_type"], "standard");
    // The bundle finds the script just created, by its origin, and overwrites it. The fields read
    // next are thus the ones the bundle wrote, on top of those from the single file.
    EXPECT_EQ(ok("import_bundle", {{"path", bundle},
                                   {"selectedOriginIds", json::array({"o"})},
                                   {"password", "pw"}})["updated"],
              json::array({created["id"]}));
    // The inner parentheses keep the commas of the braced rows from being read as further macro
    // arguments.
    EXPECT_EQ(raw().query("SELECT name, field_type, timing FROM input_fields ORDER BY name"),
              (Rows{{"q", "text", "preset"},
                    {"r", "text", "preset"},
                    {"s", "text", "preset"},
                    {"t", "text", "runtime"}}));
    // Defaults are read through the command and not by SQL, because the table holds them in an
    // encoded form that starts with "ENC:".
    nlohmann::ordered_json defaults;
    for (const auto& listed : ok("list_input_fields", {{"scriptId", created["id"]}})) {
      defaults[listed["name"].get<std::string>()] = listed["default_value"];
    }
    EXPECT_EQ(defaults["s"], "kept");
    // The encrypted pair must start from an empty library. The query above reads the whole field
    // table, so it also relies on the fields going away with their script.
    raw().exec("DELETE FROM scripts");
  }
}

TEST_F(ImportCommandsTest, EncryptedFilesNeedTheirPassword) {
  const std::string id = add_script("Secret");
  const auto file = path("s.dovex");
  ok("export_script_encrypted",
     {{"id", id}, {"path", file.string()}, {"includeDefaults", true}, {"password", "pass"}});
  const json outer = json::parse(contents(file));
  EXPECT_EQ(outer["format"], "dovex-script-encrypted");
  EXPECT_EQ(outer["version"], 1);

  // Without the password the answer has only these two keys, and the kind is null: nothing from
  // inside the payload may be reported.
  EXPECT_EQ(preview(file.string()), json({{"kind", nullptr}, {"encrypted", true}}));
  EXPECT_EQ(error("check_import", {{"path", file.string()}, {"password", "Pass"}}),
            "Decryption failed: wrong password or corrupted data");
  // Once the password fits, "encrypted" is false although the file on disk is not plain. The flag
  // says whether the content is still locked. The partner is the exported script itself, which is
  // still in the library.
  const json opened = preview(file.string(), "pass");
  EXPECT_EQ(opened["encrypted"], false);
  EXPECT_EQ(opened["existingName"], "Secret");
  EXPECT_EQ(error("import_script", {{"path", file.string()}, {"mode", "new"}}), "encrypted");
}

TEST_F(ImportCommandsTest, ImportScriptCreatesUnlessAskedToUpdate) {
  library_script("Library", "O", "2025-01-01T00:00:00+00:00");
  library_script("Younger", "O", "2026-01-01T00:00:00+00:00");
  const std::string file = write("s.dovex", single_file(script_json("O", "Imported")));
  // Only the exact word "update" overwrites. "Update" with a capital and the empty mode both
  // create a script, even though the library has partners for the file.
  for (const char* mode : {"new", "Update", ""}) {
    const json created = ok("import_script", {{"path", file}, {"mode", mode}});
    EXPECT_EQ(created["origin_id"], "O") << mode;
    EXPECT_EQ(created["name"], "Imported");
    EXPECT_EQ(created["script_type"], "standard");
    EXPECT_EQ(created["browser_channel"], "chrome");
  }
  // The two library scripts plus one new script for each of the three modes.
  EXPECT_EQ(script_count(), 5);
  const json updated = ok("import_script", {{"path", file}, {"mode", "update"}});
  EXPECT_EQ(name_of(updated["id"]), "Imported");
  // "Younger" still bears its name, so the overwrite did not go to the later of the two library
  // scripts.
  EXPECT_EQ(*raw().scalar("SELECT COUNT(*) FROM scripts WHERE name = 'Younger'"), "1");
}

TEST_F(ImportCommandsTest, ANewScriptTakesTheDetectedBrowserWhenTheFileNamesNone) {
  TempDir machine;
  // An empty file at this path is enough for the browser to be detected.
  machine.write("opt/microsoft/msedge/msedge", "");
  // Points the detection at the temporary directory, so the browsers really installed on the
  // machine do not affect the result.
  ScopedEnvVar root("DOVEX_BROWSER_ROOT", machine.path().string());
  json script = script_json("o", "n");
  const json with_none =
      ok("import_script", {{"path", write("a.dovex", single_file(script))}, {"mode", "new"}});
  EXPECT_EQ(with_none["browser_channel"], "msedge");
  // Chrome is not present under the temporary root. The file's own channel must win all the same,
  // so detection only fills a gap.
  script["browser_channel"] = "chrome";
  script["script_type"] = "browser";
  script["browser_keep_open"] = true;
  const json with_own =
      ok("import_script", {{"path", write("b.dovex", single_file(script))}, {"mode", "new"}});
  EXPECT_EQ(with_own["browser_channel"], "chrome");
  EXPECT_EQ(with_own["script_type"], "browser");
  EXPECT_EQ(with_own["browser_keep_open"], true);
}

// An empty origin never names a library script, and a script made from it
// gets an origin of its own.
TEST_F(ImportCommandsTest, AnEmptyOriginMatchesNothing) {
  library_script("Unnamed origin", "");
  const std::string file = write("e.dovex", single_file(script_json("", "From file")));
  // The library does hold a script whose origin is empty too. An update must still not take it as
  // the target.
  EXPECT_EQ(error("import_script", {{"path", file}, {"mode", "update"}}),
            "Existing script not found");
  EXPECT_EQ(script_count(), 1);
  const json created = ok("import_script", {{"path", file}, {"mode", "new"}});
  EXPECT_EQ(created["origin_id"].get<std::string>().size(), 36u);
  // The scalar reads a single row, so this also shows that the new script was not stored under the
  // empty origin.
  EXPECT_EQ(name_of(*raw().scalar("SELECT id FROM scripts WHERE origin_id = ''")),
            "Unnamed origin");

  const std::string bundle = write(
      "eb.dovex",
      bundle_file(json::array({entry(script_json("", "one")), entry(script_json("", "two"))})));
  // Selecting the empty origin picks both entries that have it, and as neither has a partner, both
  // are created.
  const json result = import_bundle(bundle, json::array({""}));
  EXPECT_EQ(result["imported"].size(), 2u);
  EXPECT_EQ(result["updated"], json::array());
  // Four origins: the empty one, that of the single import, and a separate one for each of the two
  // bundle entries.
  EXPECT_EQ(*raw().scalar("SELECT COUNT(DISTINCT origin_id) FROM scripts"), "4");
}

// An overwrite changes the texts, the category and the fields; everything
// else of the script stays, and so do the last values of kept fields.
TEST_F(ImportCommandsTest, WhatAnOverwriteKeeps) {
  const std::string id = library_script("Old name", "O");
  save_fields(id, json::array({field("kept", "text", "old default"), field("dropped")}));
  ok("set_browser_channel", {{"id", id}, {"channel", "msedge"}});
  ok("set_browser_keep_open", {{"id", id}, {"keepOpen", true}});
  ok("toggle_favorite", {{"id", id}});
  raw().exec(
      "UPDATE scripts SET execution_count = 7, last_status = 'success', sort_order = 42, "
      "group_name = 'Old group', script_type = 'browser'");
  ok("update_script", {{"req",
                        {{"id", id},
                         {"name", "Old name"},
                         {"description", ""},
                         {"code", "print(0)"},
                         {"group_name", "Old group"}}}});
  // Set directly in the table, as no run has filled it in. It must survive the import, while the
  // default of the same field is replaced.
  raw().exec("UPDATE input_fields SET last_value = 'last' WHERE name = 'kept'");
  // Taken after the whole set-up, so each column compared below holds a value that differs from
  // what the file says or from a new script's likely start.
  const json before = ok("get_script", {{"id", id}});

  json script = script_json("O", "New name", "print(2)");
  // Both values contradict the library, which has a browser script that is kept open. If an
  // overwrite took them from the file, the comparison below would fail.
  script["script_type"] = "standard";
  script["browser_keep_open"] = false;
  const std::string file =
      write("o.dovex", single_file(script, json::array({file_field("kept", "new default"),
                                                        file_field("added", "")})));
  const json after = ok("import_script", {{"path", file}, {"mode", "update"}});
  for (const char* unchanged :
       {"id", "origin_id", "created_at", "script_type", "browser_channel", "browser_keep_open",
        "favorite", "execution_count", "last_status", "sort_order"}) {
    EXPECT_EQ(after[unchanged], before[unchanged]) << unchanged;
  }
  EXPECT_EQ(after["name"], "New name");
  EXPECT_EQ(after["code"], "print(2)");
  // The file names no category, and an overwrite takes that literally: "Old group" is cleared, not
  // kept.
  EXPECT_EQ(after["group_name"], nullptr);
  EXPECT_NE(after["updated_at"], before["updated_at"]);

  const json fields = ok("list_input_fields", {{"scriptId", id}});
  // Stops the test on a wrong count, since indexing a constant JSON array past its end is
  // undefined.
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0]["name"], "kept");
  EXPECT_EQ(fields[0]["last_value"], "last");
  EXPECT_EQ(fields[0]["default_value"], "new default");
  EXPECT_EQ(fields[1]["name"], "added");
  EXPECT_EQ(fields[1]["default_value"], nullptr);
  // The command lists the default in clear text, while the table must hold its encoded form after
  // an import as well.
  EXPECT_THAT(*raw().scalar("SELECT default_value FROM input_fields WHERE name = 'kept'"),
              StartsWith("ENC:"));

  // A file without fields takes them all away.
  ok("import_script", {{"path", write("n.dovex", single_file(script))}, {"mode", "update"}});
  EXPECT_EQ(ok("list_input_fields", {{"scriptId", id}}), json::array());
}

// Each selected entry overwrites its own partner; none overwrites what an
// earlier entry wrote, and no id is both imported and updated.
TEST_F(ImportCommandsTest, BundleEntriesOfOneOriginEachTakeTheirOwnPartner) {
  const std::string older = library_script("A1", "A", "2025-01-01T00:00:00+00:00");
  const std::string newer = library_script("A2", "A", "2025-06-01T00:00:00+00:00");
  const std::string other = library_script("C", "C");
  const std::string file = write(
      "b.dovex",
      bundle_file(
          json::array({entry(script_json("A", "first")), entry(script_json("B", "b")),
                       entry(script_json("A", "second")), entry(script_json("C", "not selected")),
                       entry(script_json("A", "third"))}),
          "Cat"));
  // "first" goes to A1 and "second" to A2, oldest first; "third" finds no partner left and is
  // created, as is "b". The entry of origin C is not selected, and the id "missing" matches no
  // entry and is passed over without an error.
  const json result = import_bundle(file, json::array({"A", "B", "missing"}));
  EXPECT_EQ(result["updated"], json::array({older, newer}));
  ASSERT_EQ(result["imported"].size(), 2u);
  EXPECT_EQ(name_of(older), "first");
  EXPECT_EQ(name_of(newer), "second");
  EXPECT_EQ(name_of(result["imported"][0]), "b");
  EXPECT_EQ(name_of(result["imported"][1]), "third");
  EXPECT_EQ(name_of(other), "C");
  // New scripts go to the end of the list, one after another.
  const auto position = [this](const json& id) {
    return *raw().scalar("SELECT sort_order FROM scripts WHERE id = '" + id.get<std::string>() +
                         "'");
  };
  // The three library scripts stand before them, so the new ones get positions 3 and 4, in file
  // order.
  EXPECT_EQ(position(result["imported"][0]), "3");
  EXPECT_EQ(position(result["imported"][1]), "4");
  // The bundle's category is only what it was exported from.
  EXPECT_EQ(*raw().scalar("SELECT COUNT(*) FROM scripts WHERE group_name = 'Cat'"), "0");

  // An unknown id is tolerated beside one that matches, but a selection that matches no entry at
  // all is an error, the same as an empty one.
  EXPECT_EQ(error("import_bundle", {{"path", file}, {"selectedOriginIds", json::array({"x"})}}),
            "No entries selected");
  EXPECT_EQ(error("import_bundle", {{"path", file}, {"selectedOriginIds", json::array()}}),
            "No entries selected");
  EXPECT_EQ(error("import_bundle", {{"path", write("s.dovex", single_file(script_json("A", "s")))},
                                    {"selectedOriginIds", json::array({"A"})}}),
            "Not a bundle file");
  EXPECT_EQ(error("import_script", {{"path", file}, {"mode", "new"}}),
            "Bundle file cannot be imported as single script");
}

TEST_F(ImportCommandsTest, OverrideCategoryAppliesToEverySelectedEntry) {
  const std::string id = library_script("Grouped", "G");
  raw().exec("UPDATE scripts SET group_name = 'Before'");
  json grouped = script_json("N", "new");
  grouped["group_name"] = "From file";
  const std::string file = write(
      "b.dovex", bundle_file(json::array({entry(script_json("G", "again")), entry(grouped)})));
  // The empty override reaches both the overwritten script and the new one, and it wins over "From
  // file". It is stored as empty text and not as null.
  import_bundle(file, json::array({"G", "N"}), "");
  EXPECT_EQ(*raw().scalar("SELECT COUNT(*) FROM scripts WHERE group_name = ''"), "2");
  // Without an override the entry's own category counts. The entry for G has none, so the empty
  // text from the import before is replaced by null.
  import_bundle(file, json::array({"G"}));
  EXPECT_FALSE(raw().scalar("SELECT group_name FROM scripts WHERE id = '" + id + "'").has_value());
}

// A failure part-way undoes everything the import wrote: here the database
// refuses the second entry's field.
TEST_F(ImportCommandsTest, AFailedImportLeavesTheLibraryAsItWas) {
  const std::string id = library_script("Before", "A");
  save_fields(id, json::array({field("keep", "text", "d")}));
  // In SQLite, ABORT takes back only the failing statement and keeps what the transaction wrote
  // before it. The earlier changes therefore disappear only if the import itself rolls back.
  raw().exec(
      "CREATE TRIGGER refuse_bad BEFORE INSERT ON input_fields WHEN NEW.name = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'field refused'); END");
  // The order matters: the first entry can be written without trouble, renaming "Before" and
  // replacing its field, so there is something to undo when the second one fails.
  const std::string bundle = write(
      "b.dovex",
      bundle_file(json::array({entry(script_json("A", "After"), json::array({file_field("other")})),
                               entry(script_json("B", "New"), json::array({file_field("bad")}))})));
  EXPECT_EQ(
      error("import_bundle", {{"path", bundle}, {"selectedOriginIds", json::array({"A", "B"})}}),
      "field refused");
  const std::string single =
      write("s.dovex", single_file(script_json("B", "New"), json::array({file_field("bad")})));
  EXPECT_EQ(error("import_script", {{"path", single}, {"mode", "new"}}), "field refused");

  EXPECT_EQ(script_count(), 1);
  EXPECT_EQ(name_of(id), "Before");
  // Exactly one field, under its old name: "other" has gone again and "keep" is back.
  EXPECT_EQ(*raw().scalar("SELECT group_concat(name) FROM input_fields"), "keep");
}

// What one library exports, another imports as the same scripts; exported
// again, the file is the same.
TEST_F(ImportCommandsTest, RoundTripBetweenTwoDatabases) {
  const std::string id = add_script("Round", "print('往復')\n", "Trip");
  // The field carries options and a fractional minimum, so the comparison of the two files also
  // covers values that are not plain text.
  json choice = field("c", "select", "b");
  choice["options"] = json::array({"a", "b"});
  choice["min_val"] = 1.5;
  save_fields(id, json::array({choice, field("p", "password", "hidden")}));
  const auto first = path("first.dovex");
  ok("export_category_encrypted", {{"category", "Trip"},
                                   {"path", first.string()},
                                   {"includeDefaults", true},
                                   {"password", "パスワード"}});

  // Declared before the database, so it is destroyed after it and the directory outlives the open
  // file.
  TempDir other_dir;
  auto other = db::init_db(other_dir / "dovex.db");
  ASSERT_TRUE(other.has_value()) << other.error();
  // Called directly and not through the command table, so that it can be given the second
  // database. The null override lets the script keep its category "Trip", which the export further
  // down asks for.
  auto imported =
      exchange::import_bundle(**other, first, std::string("パスワード"),
                              {*raw().scalar("SELECT origin_id FROM scripts")}, std::nullopt);
  ASSERT_TRUE(imported.has_value()) << imported.error();
  ASSERT_EQ(imported->imported.size(), 1u);
  const auto copy = db::select_script(**other, imported->imported[0]);
  // Two levels to check: whether the query worked, and whether it found a script.
  ASSERT_TRUE(copy && *copy);
  EXPECT_EQ((*copy)->origin_id, *raw().scalar("SELECT origin_id FROM scripts"));
  EXPECT_EQ((*copy)->code, "print('往復')\n");

  const auto again = path("again.dovex");
  ASSERT_TRUE(exchange::export_category(**other, "Trip", again, true, std::nullopt).has_value());
  const auto plain = path("plain.dovex");
  ok("export_category",
     {{"category", "Trip"}, {"path", plain.string()}, {"includeDefaults", true}});
  // Both files are plain exports, one from each library, so equal content means that the import
  // lost or changed nothing an export writes.
  EXPECT_EQ(contents(again), contents(plain));
  // The export was asked to include defaults, yet that of a password field must stay out of the
  // file.
  EXPECT_EQ(contents(plain).find("hidden"), std::string::npos) << "a password's default travelled";
}

}  // namespace
}  // namespace dovex::testing
