#include "driver/startup.h"

#include <gtest/gtest.h>

#include "testing/temp_drives.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "driver/question.h"
#include "platform/console.h"
#include "platform/process.h"

namespace koldar {
namespace {

const char BANNER_FIRST[] = "KOLDAR  Copyright (C) 1993 the Ventis project\n";

std::string date_text(const DateValue& date) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d/%04X", date.year, date.month, date.day, date.packed_date);
  return text;
}

// The fields that differ from a fresh RunConfig, as name=value.
std::string changed(const RunConfig& run) {
  const RunConfig fresh;
  std::string out;
  auto add = [&out](const std::string& item) { out += (out.empty() ? "" : " ") + item; };
  auto flag = [&](const char* name, bool RunConfig::*field) {
    if (run.*field != fresh.*field) add(std::string(name) + "=" + (run.*field ? "1" : "0"));
  };
  flag("copy", &RunConfig::copy);
  flag("ignore", &RunConfig::ignore);
  flag("conf_given", &RunConfig::conf_given);
  if (run.conf_ask != fresh.conf_ask) add("conf_ask=" + std::to_string(run.conf_ask));
  flag("mkdir", &RunConfig::mkdir);
  flag("sort_switch", &RunConfig::sort_switch);
  flag("info", &RunConfig::info);
  flag("recurse", &RunConfig::recurse);
  flag("empty", &RunConfig::empty);
  flag("doc", &RunConfig::doc);
  flag("exec", &RunConfig::exec);
  flag("unsfx", &RunConfig::unsfx);
  flag("quiet", &RunConfig::quiet);
  flag("total", &RunConfig::total);
  flag("gtotal", &RunConfig::gtotal);
  if (run.sort_keys.count != fresh.sort_keys.count ||
      !std::equal(run.sort_keys.keys, run.sort_keys.keys + run.sort_keys.count, fresh.sort_keys.keys)) {
    std::string keys;
    for (int i = 0; i < run.sort_keys.count; ++i) keys += (i ? "," : "") + std::to_string(run.sort_keys.keys[i]);
    add("keys=" + keys);
  }
  if (run.since_given) add("since=" + date_text(run.since));
  if (run.before_given) add("before=" + date_text(run.before));
  return out;
}

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    console_set_sink([this](ConsoleStream stream, std::string_view text) {
      (stream == CON_OUT ? out : err).append(text);
    });
  }
  void TearDown() override {
    console_set_sink({});
    qual_release();
  }
  int collect(const std::string& text) {
    config = RunConfig{};
    std::copy(std::begin(KOLDAR_QUALIFIERS), std::end(KOLDAR_QUALIFIERS), table);
    out.clear();
    err.clear();
    EXPECT_EQ(qual_parse(table, text.c_str()), STS_NORMAL) << text;
    int result = collect_qualifiers(&config);
    qual_release();
    return result;
  }
  QualifierDef table[22];
  RunConfig config;
  std::string out;
  std::string err;
};

TEST_F(Startup, CollectQualifiers) {
  DateValue today{};
  ASSERT_EQ(date_value("TODAY", &today), 1);
  struct Case {
    std::string text;
    bool banner;
    int result;
    std::string err;
    std::string changed;
  } cases[] = {
      {" ", true, 1, "", ""},
      {" /QUIET ", true, 1, "", ""},
      {" /NOQUIET ", false, 1, "", "quiet=0"},
      {" /EXEC /UNSFX ", true, 1,
       "%KOLDAR-W-IGNORE, (/UNSFX) は、(/EXEC)と同時に指定できない。\n"
       "%KOLDAR-I-ASSUMED, オプション(/EXEC) が指定されたものと仮定する。\n",
       "exec=1"},
      {" /UNSFX ", true, 1, "", "unsfx=1"},
      {" /CONF=A ", true, 0, "%KOLDAR-E-AMBOPT, オプション（値）が一意ではありません。\n", "conf_given=1"},
      {" /CONF=X ", true, 0, "%KOLDAR-E-INVVALUE, オプションの値が、正しくありません。\n", "conf_given=1"},
      {" /CONF=AL ", true, 1, "", "conf_given=1 conf_ask=31"},
      {" /CONF ", true, 1, "", "conf_given=1 conf_ask=31"},
      {" /CONF=NOD ", true, 1, "", "conf_given=1"},
      {" /CONF=(ALL,NODISK) ", true, 1, "", "conf_given=1 conf_ask=15"},
      {" /CONF=(MK+OV) ", true, 1, "", "conf_given=1 conf_ask=9"},
      // The NO form keeps the values collected before it; the cancel form
      // is the one that undoes them.
      {" /CONF=ALL /NOCONF ", true, 1, "", "conf_given=1 conf_ask=31"},
      {" /CONF=ALL /-CONF ", true, 1, "", ""},
      {" /NOCONF ", true, 1, "", ""},
      {" /SORT=(TIME,NAME) ", true, 1, "", "keys=4,0"},
      {" /SORT ", true, 1, "", "keys=0"},
      {" /SORT=(N,E,T,S,D,NAME) ", true, 1, "", "keys=0,2,4,6,8"},
      {" /SORT=NONAME ", true, 1, "", "keys=0"},
      {" /SORT=R ", true, 0, "%KOLDAR-E-AMBOPT, オプション（値）が一意ではありません。\n", "keys="},
      {" /NOSORT ", true, 1, "", "sort_switch=0 keys="},
      {" /SINCE ", true, 1, "", "since=" + date_text(today)},
      {" /SINCE=93-12-01 /BEFORE=94-1-1 ", true, 1, "", "since=1993-12-01/1B81 before=1994-01-01/1C21"},
      {" /SINCE=T ", true, 0, "%KOLDAR-E-AMBOPT, オプション（値）が一意ではありません。\n", ""},
      {" /BEFORE=05-02-29 ", true, 0, "%KOLDAR-E-INVTIME, 時間指定が正しくありません。\n", ""},
      {" /NOQUIET /SINCE=X ", false, 0, "%KOLDAR-E-INVVALUE, オプションの値が、正しくありません。\n", "quiet=0"},
      {" /SINCE=" + std::string(QUAL_VALUE_SIZE, '1') + " ", true, 0,
       "%KOLDAR-E-INVVALUE, オプションの値が、正しくありません。\n", ""},
      {" /MKDIR ", true, 1, "", "mkdir=1"},
      {" /COP /IG /INF /NOR /EM /D /EXE /T /G ", true, 1, "",
       "copy=1 ignore=1 info=1 recurse=0 empty=1 doc=1 exec=1 total=1 gtotal=1"},
      {" /NOIG /NOINF /NOEM /NOEXE /NOU /NOMK ", true, 1, "", ""},
      {" /COPY /NOCOPY /DOC /NODOC /TOTAL=X /NOGTOTAL ", true, 1, "", "total=1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(collect(c.text), c.result) << c.text;
    EXPECT_EQ(out.rfind(BANNER_FIRST, 0) == 0, c.banner) << c.text;
    EXPECT_EQ(err, c.err) << c.text;
    EXPECT_EQ(changed(config), c.changed) << c.text;
  }
}

TEST_F(Startup, NoSourceIsReported) {
  std::copy(std::begin(KOLDAR_QUALIFIERS), std::end(KOLDAR_QUALIFIERS), table);
  ASSERT_EQ(qual_parse(table, " /Q "), STS_NORMAL);
  EXPECT_EQ(collect_paths(&config), 0);
  EXPECT_EQ(err, "%KOLDAR-E-NOPARAM, パラメータがありません。\n");
  qual_release();
  err.clear();
  testing::TempDrives drives{"C"};
  drives.make_dir('C', "src");
  std::copy(std::begin(KOLDAR_QUALIFIERS), std::end(KOLDAR_QUALIFIERS), table);
  ASSERT_EQ(qual_parse(table, " SRC "), STS_NORMAL);
  EXPECT_EQ(collect_paths(&config), 1);
  EXPECT_EQ(err, "");
  EXPECT_EQ(config.sources[0].path, "C:\\SRC");
  // Without OUTPUT the target is the root of the current drive.
  EXPECT_EQ(config.target_path, "\\");
  qual_release();
}

// An answer A to one kind of question: that kind is not asked again, the
// others still are.
TEST(AnswerAll, TheKindIsNotAskedAgain) {
  RunConfig config;
  config.conf_given = true;
  config.conf_ask = CONF_MKDIR | CONF_OVER | CONF_DISK;
  RunState state;
  answer_all(&state, CONF_OVER);
  EXPECT_EQ(state.conf_all, CONF_OVER);
  EXPECT_TRUE(answered_all(state, CONF_OVER));
  EXPECT_FALSE(answered_all(state, CONF_MKDIR));
  EXPECT_EQ(ask_question(config, &state, CONF_OVER, "%s", "x"), QUESTION_NOT_ASKED);
  EXPECT_EQ(config.conf_ask, CONF_MKDIR | CONF_OVER | CONF_DISK);
}

}  // namespace
}  // namespace koldar
