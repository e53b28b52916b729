/*
 * These tests save, list and copy a script's input fields and look at each value from two sides. A
 * sync stores default values encrypted, with known folders in file and directory fields written as
 * placeholders such as {{DESKTOP}}, while a run's start stores the last values. The list then
 * decrypts both and expands the placeholders again. Raw SQL through the fixture shows the stored
 * side and also plants rows that the normal calls would not write. What a sync does with a value
 * the page sends none for depends on whether the stored one can be read, and several tests turn on
 * that.
 */
#include "db/input_fields.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crypto/field_cipher.hpp"
#include "db/db_fixture.hpp"
#include "db/execution_logs.hpp"
#include "db/field_values.hpp"
#include "db/scripts.hpp"
#include "support/scoped_state.hpp"

namespace dovex::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// The user folders every test here sees: the process builds its folder table
// once, so all tests agree on one (non-existent) home.
constexpr const char* kHome = "/home/dovex-test";
// The folder that {{DESKTOP}} stands for under kHome: a file field holding kDesktop + "/f.txt" is
// stored as "{{DESKTOP}}/f.txt" and listed with the full path again.
const std::string kDesktop = std::string(kHome) + "/Desktop";

// Gives each test a database with one script, "s", and a fixed set of folder variables. The
// helpers come in two kinds: sync, fields and only go through the code under test, while
// stored_plain looks beneath it at the column itself.
class InputFieldsTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // The group carries its own SQL quotes here; the copy test reads it back as Tools.
    add_script("s", "2026-01-01T00:00:00+00:00", "'Tools'", "Source");
  }

  // Builds what the page would send for one field. A default of nullopt means that no value is
  // sent, which a sync treats by what is already stored. The sort order is left alone, so tests
  // that depend on it set it themselves.
  static db::FieldDefinition field(const std::string& name, const std::string& type = "text",
                                   std::optional<std::string> default_value = std::nullopt) {
    db::FieldDefinition f;
    f.name = name;
    f.label = "Label " + name;
    f.field_type = type;
    f.timing = "preset";
    f.default_value = std::move(default_value);
    return f;
  }

  // A failed ASSERT ends this helper but not the test that called it. The flag inside the result,
  // false for an unknown script, is not looked at here.
  void sync(const std::vector<db::FieldDefinition>& fields, const std::string& script = "s") {
    auto done = db::sync_input_fields(db(), script, fields);
    ASSERT_TRUE(done.has_value()) << done.error();
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed read is
  // reported and then passed on as an empty list.
  std::vector<db::InputField> fields(const std::string& script = "s") {
    auto read = db::select_input_fields(db(), script);
    EXPECT_TRUE(read.has_value()) << read.error();
    return read.value_or(std::vector<db::InputField>{});
  }

  // Returns the first field of that name, so it cannot tell duplicates apart. A missing name fails
  // the test but still returns an empty field, which lets the remaining checks run.
  db::InputField only(const std::string& name, const std::string& script = "s") {
    for (auto& f : fields(script)) {
      if (f.name == name) return f;
    }
    ADD_FAILURE() << "no field " << name;
    return {};
  }

  // The last values as a run's start stores them.
  Status record_last_values(const std::map<std::string, std::string>& values) {
    // Names that the script has no field for do not make this fail. Placeholders passed in are
    // stored as they are.
    return db::record_run_start(db(), {.script_id = "s", .last_values = values});
  }

  // What a column holds once decrypted; "<null>" for NULL.
  std::string stored_plain(const std::string& column, const std::string& name,
                           const std::string& script = "s") {
    auto stored = raw().scalar("SELECT " + column + " FROM input_fields WHERE script_id = '" +
                               script + "' AND name = '" + name + "'");
    if (!stored) return "<null>";
    // This decrypts without expanding placeholders, so a test can see "{{DESKTOP}}/f.txt" where
    // the list would show the full path. A failed decryption gets its own mark, so that it is not
    // mistaken for NULL.
    auto plain = crypto::decrypt_field_value(*stored);
    return plain ? *plain : "<undecryptable>";
  }

  // As members, these are set before SetUp runs and last until after TearDown. The two XDG
  // variables are cleared so that settings of the machine running the tests cannot move the
  // folders away from kHome.
  ScopedEnvVar home_{"HOME", kHome};
  ScopedEnvVar config_{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnvVar data_{"XDG_DATA_HOME", std::nullopt};
};

TEST_F(InputFieldsTest, ListedRowsReadOddValuesAsTheFieldsDefaults) {
  // A script without fields and a script that does not exist both list as empty, not as an error.
  EXPECT_TRUE(fields().empty());
  EXPECT_TRUE(fields("no-such-script").empty());

  // Written by hand because a sync would not store such a row: NULL in timing and multiple, text
  // in integer_only, and 7 in allow_empty.
  raw().exec(
      "INSERT INTO input_fields (id, script_id, name, label, field_type, required, "
      "sort_order, timing, multiple, integer_only, allow_empty, options) VALUES "
      "('f', 's', 'n', 'L', 'text', 1, 0, NULL, NULL, 'x', 7, '[]')");
  db::InputField f = only("n");
  // NULL timing reads as "preset", and NULL or text in a flag reads as false. A number other than
  // 0 or 1 still counts as set, so the 7 gives true.
  EXPECT_EQ(f.timing, "preset");
  EXPECT_FALSE(f.multiple);
  EXPECT_FALSE(f.integer_only);
  EXPECT_TRUE(f.allow_empty);
  EXPECT_TRUE(f.required);

  struct OptionsCase {
    std::string stored;
    std::optional<std::vector<std::string>> options;
  };
  // An empty array is a real value and stays distinct from no options. Anything but a whole, valid
  // array of strings reads as none: a number among the elements or text after the closing bracket
  // is enough to drop the list.
  const std::vector<OptionsCase> options_cases = {
      {"'[]'", std::vector<std::string>{}},
      {R"('["a", "b"]')", std::vector<std::string>{"a", "b"}},
      {"'null'", std::nullopt},
      {"'[1]'", std::nullopt},
      {"'not json'", std::nullopt},
      {R"('["a"] x')", std::nullopt},
      {"NULL", std::nullopt},
  };
  for (const auto& c : options_cases) {
    raw().exec("UPDATE input_fields SET options = " + c.stored + " WHERE id = 'f'");
    EXPECT_EQ(only("n").options, c.options) << c.stored;
  }

  // The list is read leniently: a value that does not fit gives the field's default.
  struct OddCase {
    std::string update;
    bool required;
    std::int32_t sort_order;
  };
  // 3000000000 is above 2147483647, the largest 32-bit value, and must read as 0; a plain cast
  // would wrap it to -1294967296.
  const std::vector<OddCase> odd = {
      {"required = NULL", false, 0},
      {"sort_order = NULL", true, 0},
      {"sort_order = 3000000000", true, 0},
      {"options = x'00'", true, 0},
  };
  for (const auto& c : odd) {
    // Each case starts from the same good row, so only its own update can change the outcome.
    // Starting required at 1 makes a fall back to false visible.
    raw().exec(
        "UPDATE input_fields SET required = 1, sort_order = 0, options = NULL WHERE id = 'f'");
    raw().exec("UPDATE input_fields SET " + c.update + " WHERE id = 'f'");
    db::InputField read = only("n");
    EXPECT_EQ(read.required, c.required) << c.update;
    EXPECT_EQ(read.sort_order, c.sort_order) << c.update;
    EXPECT_EQ(read.options, std::nullopt) << c.update;
  }
}

TEST_F(InputFieldsTest, JsonFormHasEveryKeyInOrder) {
  auto f = field("count", "number", "5");
  f.options = std::vector<std::string>{"x"};
  f.min_val = 1.5;
  f.sort_order = 3;
  sync({f});
  auto read = only("count");
  auto json = db::to_json(read);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // ElementsAre compares positions too, so moving a key in the JSON form fails here just as
  // dropping one does.
  EXPECT_THAT(keys,
              ElementsAre("id", "script_id", "name", "label", "field_type", "required", "options",
                          "sort_order", "timing", "multiple", "last_value", "extensions", "min_val",
                          "max_val", "integer_only", "pattern", "default_value", "allow_empty"));
  // Absent values appear as null instead of being left out, and a number field's default stays the
  // string "5" while min_val is a JSON number.
  EXPECT_EQ(json["options"], nlohmann::ordered_json::array({"x"}));
  EXPECT_EQ(json["min_val"], 1.5);
  EXPECT_EQ(json["max_val"], nullptr);
  EXPECT_EQ(json["last_value"], nullptr);
  EXPECT_EQ(json["default_value"], "5");
  EXPECT_EQ(json["script_id"], "s");
}

// Fields are matched by name alone. A known name keeps its row, id and last value through a new
// label or type; a rename is therefore a removal plus a new field.
TEST_F(InputFieldsTest, SyncKeepsRenamesRetypesAndDeletesByName) {
  sync({field("a", "text", "x"), field("b", "file", kDesktop + "/f.txt"), field("c")});
  auto first = fields();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(stored_plain("default_value", "b"), "{{DESKTOP}}/f.txt");
  EXPECT_EQ(only("b").default_value, kDesktop + "/f.txt");
  EXPECT_EQ(stored_plain("default_value", "c"), "<null>");

  // "ghost" matches no field and is passed over. "c" is still a text field at this point, so its
  // full path is not yet a path to the code; the retyping below makes it one.
  ASSERT_TRUE(record_last_values({{"a", "last-a"},
                                  {"b", "{{DESKTOP}}/l.txt"},
                                  {"c", "/home/dovex-test/Desktop/c"},
                                  {"ghost", "x"}})
                  .has_value());

  // Same names, new labels; "a" renamed to "a2"; "c" now a file field; "b" now text.
  auto a2 = field("a2");
  auto b = field("b", "text");
  auto c = field("c", "file");
  c.label = "Changed";
  sync({a2, b, c});
  auto after = fields();
  ASSERT_EQ(after.size(), 3u);
  // Unlike only(), this answers a missing name with an empty string and no failure, because the
  // absence of "a" is one of the expected results.
  auto id_of = [](const std::vector<db::InputField>& list, const std::string& name) {
    for (const auto& f : list) {
      if (f.name == name) return f.id;
    }
    return std::string();
  };
  // "b" and "c" changed type or label but are the same rows as before. "a2" has a new id and does
  // not inherit "last-a".
  EXPECT_EQ(id_of(after, "b"), id_of(first, "b"));
  EXPECT_EQ(id_of(after, "c"), id_of(first, "c"));
  EXPECT_EQ(id_of(after, "a"), "");
  EXPECT_NE(id_of(after, "a2"), "");
  EXPECT_EQ(only("a2").last_value, std::nullopt);
  EXPECT_EQ(only("c").label, "Changed");
  // Text to file: the kept value is stored portable and reads back expanded.
  EXPECT_EQ(stored_plain("last_value", "c"), "{{DESKTOP}}/c");
  EXPECT_EQ(only("c").last_value, kDesktop + "/c");
  // File to text: the portable text stays and reads back unexpanded.
  EXPECT_EQ(only("b").last_value, "{{DESKTOP}}/l.txt");
  // The old default of "b" could be read, so sending none clears it. One that does not decrypt is
  // kept instead.
  EXPECT_EQ(only("b").default_value, std::nullopt);

  // The list sent is the complete set, so an empty one removes the fields that are left.
  sync({});
  EXPECT_TRUE(fields().empty());
}

TEST_F(InputFieldsTest, EmptyValuesAndDuplicateNames) {
  sync({field("a", "text", "")});
  // A sync turns an empty default into NULL, whereas update_field_default_values below stores the
  // empty string itself, without encrypting it. Both behaviours are fixed here.
  EXPECT_EQ(stored_plain("default_value", "a"), "<null>");
  ASSERT_TRUE(db::update_field_default_values(db(), "s", {{"a", ""}}).has_value());
  EXPECT_EQ(raw().scalar("SELECT default_value FROM input_fields WHERE name = 'a'"), "");
  EXPECT_EQ(only("a").default_value, "");
  ASSERT_TRUE(db::update_field_default_values(db(), "s", {{"a", "v"}}).has_value());
  EXPECT_THAT(*raw().scalar("SELECT default_value FROM input_fields WHERE name = 'a'"),
              StartsWith("ENC:"));
  EXPECT_EQ(only("a").default_value, "v");

  // Twice a name the script has: one row, the later values win.
  auto first = field("a", "text", "one");
  auto second = field("a", "text", "two");
  // Both entries match the row "a" that was there before the sync, so the second overwrites what
  // the first wrote.
  sync({first, second});
  ASSERT_EQ(fields().size(), 1u);
  EXPECT_EQ(only("a").default_value, "two");
  // Twice a new name: two rows.
  sync({field("n"), field("n")});
  // No row named "n" existed before the sync, and the second entry does not match the row added
  // for the first, so each gets its own id.
  auto both = fields();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_NE(both[0].id, both[1].id);
}

TEST_F(InputFieldsTest, AnExistingFieldWhoseNameCannotBeReadFailsTheSyncAndChangesNothing) {
  sync({field("a", "text", "x")});
  // The cast keeps the bytes but changes the type to blob, which is what makes the name unreadable
  // as text.
  raw().exec("UPDATE input_fields SET name = CAST('a' AS BLOB) WHERE name = 'a'");
  auto failed = db::sync_input_fields(db(), "s", {field("a", "text", "y"), field("b")});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Invalid column type Blob at index: 1, name: name");
  // One row means that "b" was not added, and the default still being "x" means that "a" was not
  // updated: the sync is undone as a whole.
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM input_fields"), "1");
  // SQLite does not treat a blob as equal to a text with the same bytes, so name = 'a' would find
  // nothing. The condition on id picks the single row left.
  EXPECT_EQ(*crypto::decrypt_field_value(
                *raw().scalar("SELECT default_value FROM input_fields WHERE id IS NOT NULL")),
            "x");
}

// A stored value that is not text reads as no value in the list; saving the
// fields reads it the same way instead of failing.
TEST_F(InputFieldsTest, AStoredValueThatIsNotTextIsNoValueToASync) {
  struct Case {
    std::string column;
    std::optional<std::string> new_default;  // what the page sends
    std::string last_after;
    std::string default_after;
  };
  // Each column is damaged once with no new default and once with one. The damaged value ends as
  // NULL, unlike encrypted text that does not decrypt, which a sync keeps; a new default is stored
  // in portable form as usual.
  const std::vector<Case> cases = {
      {"last_value", std::nullopt, "<null>", "<null>"},
      {"last_value", kDesktop + "/d", "<null>", "{{DESKTOP}}/d"},
      {"default_value", std::nullopt, "<null>", "<null>"},
      {"default_value", kDesktop + "/d", "<null>", "{{DESKTOP}}/d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column + " " + c.new_default.value_or("(none)"));
    sync({field("p", "file"), field("t", "text", "kept")});
    // The blob goes in after a normal sync, so the row is otherwise sound and its id can be
    // compared afterwards.
    raw().exec("UPDATE input_fields SET " + c.column + " = x'2a00ff' WHERE name = 'p'");
    EXPECT_EQ(only("p").last_value, std::nullopt);
    EXPECT_EQ(only("p").default_value, std::nullopt);
    const std::string id = only("p").id;

    // "t" and the new "n" show that the rest of the list is still saved when "p" holds a damaged
    // value.
    sync({field("p", "file", c.new_default), field("t", "text", "kept"), field("n")});
    ASSERT_EQ(fields().size(), 3u);
    EXPECT_EQ(only("p").id, id);
    EXPECT_EQ(stored_plain("last_value", "p"), c.last_after);
    EXPECT_EQ(stored_plain("default_value", "p"), c.default_after);
    EXPECT_EQ(stored_plain("default_value", "t"), "kept");
    // Removes the rows so that the next case does not start with this one's id or values.
    sync({});
  }
}

TEST_F(InputFieldsTest, ValuesFromAnotherKeyAreNeitherShownNorReEncrypted) {
  sync({field("a", "text", "x"), field("p", "file")});
  std::string foreign;
  std::string foreign_default;
  {
    // While this variable is set, values are encrypted under a different label. Leaving the block
    // restores the usual one, and what was written inside no longer decrypts.
    ScopedEnvVar other_machine("DOVEX_FIELD_KEY_LABEL", "another machine's label!!");
    ASSERT_TRUE(record_last_values({{"a", "secret"}, {"p", "{{DESKTOP}}/x"}}).has_value());
    ASSERT_TRUE(db::update_field_default_values(db(), "s", {{"p", "{{DESKTOP}}/d"}}).has_value());
    // The raw encrypted text is kept for comparison, since it cannot be checked by decrypting it
    // later.
    foreign = *raw().scalar("SELECT last_value FROM input_fields WHERE name = 'a'");
    foreign_default = *raw().scalar("SELECT default_value FROM input_fields WHERE name = 'p'");
  }
  EXPECT_EQ(only("a").last_value, std::nullopt);
  EXPECT_EQ(only("p").last_value, std::nullopt);
  EXPECT_EQ(db::decode_field_value(foreign), std::nullopt);

  // A sync keeps the stored text exactly as it is.
  sync({field("a", "text", "x"), field("p", "file")});
  EXPECT_EQ(raw().scalar("SELECT last_value FROM input_fields WHERE name = 'a'"), foreign);

  // A copy carries the stored texts on as they are, readable ones too.
  auto source = db::select_script(db(), "s").value().value();
  ASSERT_TRUE(db::insert_script_copy(db(), source, "copy", "Copy", "now").has_value());
  auto copied = [&](const std::string& column, const std::string& name) {
    return raw().scalar("SELECT " + column + " FROM input_fields WHERE script_id = 'copy' AND " +
                        "name = '" + name + "'");
  };
  EXPECT_EQ(copied("last_value", "a"), foreign);
  EXPECT_EQ(copied("default_value", "p"), foreign_default);
  // Encrypting the same value twice gives different texts, so equal stored texts prove that the
  // copy took over the original and did not encrypt it afresh.
  EXPECT_EQ(copied("default_value", "a"),
            raw().scalar("SELECT default_value FROM input_fields WHERE script_id = 's' AND "
                         "name = 'a'"));
  EXPECT_EQ(stored_plain("default_value", "a", "copy"), "x");
  EXPECT_EQ(only("a", "copy").last_value, std::nullopt);
}

// After a change of host name the stored values no longer decrypt: the page
// shows none and sends none back. Saving the fields must not erase them.
TEST_F(InputFieldsTest, ASyncWithoutANewValueKeepsOneThatDoesNotDecrypt) {
  sync({field("a", "text", "x"), field("p", "file", kDesktop + "/f"), field("plain", "text", "y")});
  {
    ScopedEnvVar other_machine("DOVEX_FIELD_KEY_LABEL", "another machine's label!!");
    ASSERT_TRUE(
        db::update_field_default_values(db(), "s", {{"a", "secret"}, {"p", "{{DESKTOP}}/x"}})
            .has_value());
    ASSERT_TRUE(record_last_values({{"a", "last"}}).has_value());
  }
  auto stored = [&](const std::string& column, const std::string& name) {
    return raw().scalar("SELECT " + column + " FROM input_fields WHERE name = '" + name + "'");
  };
  // These are compared as stored text. A check through the list would show no value whether the
  // text was kept or erased.
  const auto foreign_a = stored("default_value", "a");
  const auto foreign_p = stored("default_value", "p");
  const auto foreign_last = stored("last_value", "a");
  EXPECT_EQ(only("a").default_value, std::nullopt);
  EXPECT_EQ(only("p").default_value, std::nullopt);

  // What the page read, sent back: no default for the two; "plain" cleared.
  sync({field("a"), field("p", "file"), field("plain")});
  // The same missing default has two outcomes: for "a" and "p", whose stored text cannot be read,
  // it keeps that text; for "plain", which the page could show, it means that the user cleared it.
  EXPECT_EQ(stored("default_value", "a"), foreign_a);
  EXPECT_EQ(stored("default_value", "p"), foreign_p);
  EXPECT_EQ(stored("last_value", "a"), foreign_last);
  EXPECT_EQ(stored_plain("default_value", "plain"), "<null>");

  // Retyped, still kept as it is; a new value replaces it.
  sync({field("a", "password"), field("p", "file", kDesktop + "/new")});
  // A change of type does not touch the unreadable default either. Only a value sent for the field
  // replaces it, and the last value stays as it was even then.
  EXPECT_EQ(stored("default_value", "a"), foreign_a);
  EXPECT_EQ(stored_plain("default_value", "p"), "{{DESKTOP}}/new");
  sync({field("a", "password", "mine")});
  EXPECT_EQ(stored_plain("default_value", "a"), "mine");
  EXPECT_EQ(stored("last_value", "a"), foreign_last);
}

TEST_F(InputFieldsTest, ASyncForAnUnknownScriptChangesNothing) {
  auto synced = db::sync_input_fields(db(), "ghost", {field("a")});
  // An unknown script is no error: the call succeeds and its result is false, so callers have to
  // look at both.
  ASSERT_TRUE(synced.has_value()) << synced.error();
  EXPECT_FALSE(*synced);
  EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM input_fields"), "0");
}

// Another process writing to the file at the same moment is waited for (the
// busy time-out), not answered with "database is locked" at once.
TEST_F(InputFieldsTest, ASyncWaitsForAnotherWriter) {
  sync({field("a", "text", "x")});
  {
    // The thread joins at the end of the block, so the other writer has finished before the checks
    // below read the database.
    std::jthread writer = raw().hold_write_lock(std::chrono::milliseconds(300));
    auto synced = db::sync_input_fields(db(), "s", {field("a", "text", "y")});
    ASSERT_TRUE(synced.has_value()) << synced.error();
    EXPECT_TRUE(*synced);
  }
  EXPECT_EQ(stored_plain("default_value", "a"), "y");
  // Finding the other writer's row next to the new default shows that both writes went through and
  // neither replaced the other.
  EXPECT_EQ(raw().scalar("SELECT value FROM settings WHERE key = 'other-writer'"), "1");
}

TEST_F(InputFieldsTest, StoredValuesAreEncryptedAndNotConvertedByTheUpdates) {
  sync({field("p", "file"), field("t")});
  // "t" is a plain text field, to show that encryption does not depend on the type.
  ASSERT_TRUE(record_last_values({{"p", "{{DESKTOP}}/a"}, {"t", "plain"}}).has_value());
  for (const char* name : {"p", "t"}) {
    EXPECT_THAT(*raw().scalar(std::string("SELECT last_value FROM input_fields WHERE name = '") +
                              name + "'"),
                StartsWith("ENC:"));
  }
  EXPECT_EQ(stored_plain("last_value", "p"), "{{DESKTOP}}/a");
  EXPECT_EQ(only("p").last_value, kDesktop + "/a");
  EXPECT_EQ(only("t").last_value, "plain");
}

TEST_F(InputFieldsTest, ACopyRenumbersFieldsAndStoresPathsPortable) {
  // Sets values that the copy must drop, such as the favourite mark, the run count and the last
  // status, next to browser_keep_open, which it must carry over.
  raw().exec(
      "UPDATE scripts SET favorite = 1, execution_count = 4, last_status = 'success', "
      "browser_keep_open = 1, sort_order = 12 WHERE id = 's'");
  add_script("other");
  // The highest sort order belongs to another script, so the copy's place after the last one is 31
  // and not the 13 that would follow its source.
  raw().exec("UPDATE scripts SET sort_order = 30 WHERE id = 'other'");
  auto p = field("p", "file", kDesktop + "/in.txt");
  p.sort_order = 5;
  auto multi = field("m", "directory", nlohmann::json({kDesktop + "/a", "/data/b"}).dump());
  multi.sort_order = 9;
  multi.multiple = true;
  auto t = field("t");
  // Orders 5, 9 and 9 have a gap and a tie; the copy numbers its fields 0, 1 and 2.
  t.sort_order = 9;
  sync({p, multi, t});
  // The copy tidies these up: NULL timing becomes "preset", unreadable options become NULL and
  // NULL multiple becomes 0.
  raw().exec(
      "UPDATE input_fields SET timing = NULL, options = 'junk', multiple = NULL "
      "WHERE name = 't'");
  ASSERT_TRUE(record_last_values({{"p", "{{DESKTOP}}/last.txt"}}).has_value());

  auto source = db::select_script(db(), "s").value().value();
  ASSERT_TRUE(db::insert_script_copy(db(), source, "copy", "Source (copy)", "now").has_value());

  auto copy = db::select_script(db(), "copy").value().value();
  EXPECT_EQ(copy.name, "Source (copy)");
  EXPECT_NE(copy.origin_id, source.origin_id);
  EXPECT_EQ(copy.group_name, "Tools");
  EXPECT_TRUE(copy.browser_keep_open);
  EXPECT_FALSE(copy.favorite);
  EXPECT_EQ(copy.execution_count, 0);
  EXPECT_EQ(copy.last_status, std::nullopt);
  EXPECT_EQ(copy.sort_order, 31);
  EXPECT_EQ(copy.created_at, "now");

  auto copied = fields("copy");
  ASSERT_EQ(copied.size(), 3u);
  EXPECT_EQ(copied[0].name, "p");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(copied[i].sort_order, i);
  EXPECT_EQ(stored_plain("default_value", "p", "copy"), "{{DESKTOP}}/in.txt");
  EXPECT_EQ(stored_plain("last_value", "p", "copy"), "{{DESKTOP}}/last.txt");
  // Paths in a JSON list are made portable one by one. "/data/b" lies in none of the known folders
  // and stays as it is.
  EXPECT_EQ(stored_plain("default_value", "m", "copy"), R"(["{{DESKTOP}}/a","/data/b"])");
  EXPECT_EQ(only("m", "copy").default_value, nlohmann::json({kDesktop + "/a", "/data/b"}).dump());
  auto copied_t = only("t", "copy");
  EXPECT_EQ(copied_t.timing, "preset");
  EXPECT_EQ(
      raw().scalar("SELECT options FROM input_fields WHERE script_id = 'copy' AND name = 't'"),
      std::nullopt);
  EXPECT_EQ(
      raw().scalar("SELECT multiple FROM input_fields WHERE script_id = 'copy' AND name = 't'"),
      "0");
  EXPECT_EQ(fields("s").size(), 3u);
}

TEST_F(InputFieldsTest, ReadFormOfStoredValues) {
  struct Case {
    std::string type;
    std::optional<std::string> stored;
    std::optional<std::string> read;
  };
  // Only the exact types count as paths, so "File" with a capital is read as plain text. A list of
  // folders is expanded element by element and written out again without the space after the
  // comma. Text marked ENC: that cannot be decrypted reads as no value, never as the raw text.
  const std::vector<Case> cases = {
      {"file", std::nullopt, std::nullopt},
      {"file", "{{DESKTOP}}/a.txt", kDesktop + "/a.txt"},
      {"directory", R"(["{{DESKTOP}}/a", "/b"])", R"([")" + kDesktop + R"(/a","/b"])"},
      {"text", "{{DESKTOP}}/a.txt", "{{DESKTOP}}/a.txt"},
      {"File", "{{DESKTOP}}/a.txt", "{{DESKTOP}}/a.txt"},
      {"text", "", ""},
      {"text", "ENC:not base64!", std::nullopt},
      {"file", "ENC:", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db::read_field_value(c.type, c.stored), c.read)
        << c.type << " " << c.stored.value_or("NULL");
    // The readable cases run again in encrypted form and must give the same result. Those already
    // starting with ENC: are left out because they stand for broken encrypted text.
    if (c.stored && !c.stored->starts_with("ENC:")) {
      auto encrypted = crypto::encrypt_field_value(*c.stored).value();
      EXPECT_EQ(db::read_field_value(c.type, encrypted), c.read) << "encrypted " << *c.stored;
    }
  }
  for (const char* type : {"text", "file", "password"}) {
    // Empty stays empty for these types, without the ENC: mark, so it remains distinct from both
    // NULL and an encrypted value.
    EXPECT_EQ(db::encode_field_value(type, "").value(), "");
  }
  auto once = db::encode_field_value("file", kDesktop + "/x").value();
  auto twice = db::encode_field_value("file", kDesktop + "/x").value();
  // Equal values encrypt to different texts, so stored texts cannot be compared to find out
  // whether two values are the same. Decoding gives back the portable form and leaves the
  // expansion to read_field_value.
  EXPECT_NE(once, twice);
  EXPECT_EQ(db::decode_field_value(once), "{{DESKTOP}}/x");
  EXPECT_EQ(db::decode_field_value("plain"), "plain");
}

}  // namespace
}  // namespace dovex::testing
