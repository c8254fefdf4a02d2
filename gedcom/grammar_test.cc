#include "gedcom/grammar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gedcom/gedcom_reader.h"
#include "gedcom/gederror.h"
#include "gedcom/mempool.h"
#include "platform/byte_stream.h"
#include "tests/support/library_test.h"

namespace {

// Actions and reports, in the order they happened: "name <node text> | <argument>" for an
// action ("none" for no node), "302 <node text>" for a report.
std::vector<std::string> g_events;
// What the actions named here return; 99 for the rest.
std::map<std::string, int16_t> g_answers;
int16_t g_reportAnswer = 1;

std::string first_word(const char* text) {
  std::string word;
  while (*text != '\0' && *text != ' ') word += *text++;
  return word;
}

int16_t logging_action(GedNode* node, char* argument) {
  g_events.push_back(first_word(argument) + " " + (node != nullptr ? node->text : "none") +
                     " | " + argument);
  auto answer = g_answers.find(first_word(argument));
  return answer != g_answers.end() ? answer->second : 99;
}

int16_t event_handler(int16_t number, GedNode* node) {
  g_events.push_back(std::to_string(number) + " " + (node != nullptr ? node->text : "none"));
  return g_reportAnswer;
}

class Grammar : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    action_clear();
    g_events.clear();
    g_answers.clear();
    g_reportAnswer = 1;
    ged_set_error_handler(event_handler);
  }
  void TearDown() override {
    action_clear();
    ged_declare_ignored(nullptr, kErrNoRecordNode);
    LibraryTest::TearDown();
  }
  void register_all(std::initializer_list<const char*> names) {
    for (const char* name : names) ASSERT_EQ(0, action_register(name, logging_action));
  }
  GedNode* load(const std::string& text) {
    BytesStream in(text);
    return grammar_load(in.get());
  }
  // The record under a TOP node, as the record loop walks it.
  GedNode* top(const std::string& text) {
    BytesStream in(text);
    int16_t status = 0;
    return gednode_create_copy("TOP", gedcom_read_record(in.get(), &status, 20000), nullptr);
  }
  int16_t walk(const std::string& grammar, const std::string& record) {
    return grammar_walk(top(record), load(grammar)->firstChild);
  }
};

TEST_F(Grammar, RegistrationKeepsToTheNameLengthAndTheTableSize) {
  const std::string name24(24, 'n');
  EXPECT_EQ(0, action_register(name24.c_str(), logging_action));
  EXPECT_EQ(2, action_register((name24 + "x").c_str(), logging_action));
  EXPECT_EQ(1, action_register(nullptr, logging_action));
  EXPECT_EQ(1, action_register("noFunction", nullptr));
  for (int i = 1; i < kMaxActions; ++i) {
    std::string name = "a";
    name += std::to_string(i);
    EXPECT_EQ(0, action_register(name.c_str(), logging_action));
  }
  EXPECT_EQ(3, action_register("oneTooMany", logging_action));
  EXPECT_EQ(kMaxActions, action_table()->count);
  EXPECT_EQ(name24, action_table()->entries[0].name);
}

TEST_F(Grammar, FindMatchesTheFirstWordExactlyAndTheFirstEntry) {
  register_all({"storeName", "storeSex", "storeName"});
  EXPECT_EQ(0, action_find("storeName I"));
  EXPECT_EQ(0, action_find("storeName"));
  EXPECT_EQ(1, action_find("storeSex"));
  EXPECT_EQ(3, action_find("storename I"));
  EXPECT_EQ(3, action_find("storeNames"));
  EXPECT_EQ(3, action_find(""));
  EXPECT_EQ(3, action_find(nullptr));
}

// Whatever the names and texts, the entry found is the first whose name ged_word_equal finds
// equal to the text: names that are prefixes of each other, hold a blank or are empty, texts
// with blanks and tabs, empty ones and ones longer than any name.
TEST_F(Grammar, FindAgreesWithWordEqualityForEveryNameAndText) {
  const char* names[] = {"store", "storeName", "storeN", "s", "store Name", "expand",
                         "expand_spouse", "", "\tx", "abcdefghijklmnopqrstuvwx"};
  const char* texts[] = {"store", "store I", "storeName", "storeName\tI", "storeNam", "s",
                         "s x", "store Name", "", " ", "\tx", "x", "expand_spouse x",
                         "expand_", "abcdefghijklmnopqrstuvwx", "abcdefghijklmnopqrstuvwxy",
                         "abcdefghijklmnopqrstuvwxyz0123"};
  for (size_t first = 0; first < std::size(names); ++first) {
    action_clear();
    for (size_t i = first; i < std::size(names); ++i) {
      ASSERT_EQ(0, action_register(names[i], logging_action));
    }
    for (const char* text : texts) {
      int expected = action_table()->count;
      for (int i = 0; i < action_table()->count; ++i) {
        if (ged_word_equal(action_table()->entries[i].name, text) == 0) {
          expected = i;
          break;
        }
      }
      EXPECT_EQ(expected, action_find(text)) << "names from " << first << ", text '" << text << "'";
    }
  }
}

TEST_F(Grammar, LoadPutsEveryGrammarRecordUnderOneRootInFileOrder) {
  GedNode* root = load("0 INDI\r\n1 NAME\r\n2 - storeName I\r\n0 FAM\r\n1 HUSB\r\n0 SUBM\r\n");
  ASSERT_NE(nullptr, root);
  EXPECT_EQ("grammar(INDI(NAME(- storeName I))|FAM(HUSB)|SUBM)", tree_text(root));
  EXPECT_EQ(root, root->firstChild->nextSibling->parent);
  EXPECT_EQ("grammar", tree_text(load("")));
  // A grammar record larger than the grammar's buffer size is read whole.
  std::string big = "0 INDI\n";
  for (int i = 0; i < 1000; ++i) big += "1 TAG" + std::to_string(i) + "\n2 - storeName I\n";
  GedNode* large = load(big);
  int patterns = 0;
  for (GedNode* n = large->firstChild->firstChild; n != nullptr; n = n->nextSibling) ++patterns;
  EXPECT_EQ(1000, patterns);
  EXPECT_TRUE(g_events.empty());
}

TEST_F(Grammar, MinusActionsRunBeforeThePatternsAndPlusActionsAfter) {
  register_all({"a", "b", "c"});
  EXPECT_EQ(99, walk("0 INDI\n1 - a\n1 NAME\n2 - c\n1 + b\n",
                     "0 @I1@ INDI\n1 NAME Ann\n1 SEX F\n1 NAME Bea\n"));
  EXPECT_EQ((std::vector<std::string>{
                "a @I1@ INDI | a",
                "302 @I1@ INDI",  // the line "- a" as a pattern
                "c NAME Ann | c",
                "302 NAME Ann",  // "- c" as a pattern
                "c NAME Bea | c",
                "302 NAME Bea",
                "302 @I1@ INDI",  // "+ b"
                "b @I1@ INDI | b",
            }),
            g_events);
}

// The handler that `loud` installs: it records every report, and ignores none.
int16_t loud_handler(int16_t number, GedNode* node) { return event_handler(number, node); }

int16_t loud_action(GedNode* node, char* argument) {
  ged_set_error_handler(loud_handler);
  return logging_action(node, argument);
}

// Whether misses may be left out is asked at each line: once an action has installed a
// handler that does not ignore them, the lines after it report them again.
TEST_F(Grammar, AHandlerInstalledDuringTheWalkHearsTheMissesAfterIt) {
  register_all({"a"});
  ASSERT_EQ(0, action_register("loud", loud_action));
  ged_declare_ignored(event_handler, kErrNoRecordNode);
  walk("0 INDI\n1 NAME\n2 - a\n1 FAMS\n2 - loud\n1 SEX\n",
       "0 @I1@ INDI\n1 NAME Ann\n1 FAMS @F1@\n");
  ged_declare_ignored(nullptr, kErrNoRecordNode);
  EXPECT_EQ((std::vector<std::string>{
                "a NAME Ann | a",  // its line "- a" as a pattern is passed over
                "loud FAMS @F1@ | loud",
                "302 FAMS @F1@",  // "- loud" as a pattern
                "302 @I1@ INDI",  // SEX
            }),
            g_events);
}

TEST_F(Grammar, ARecordWithoutTheGrammarsTagIsReportedOnceAndRunsNothing) {
  register_all({"a"});
  walk("0 INDI\n1 - a\n", "0 @F1@ FAM\n1 HUSB @I1@\n");
  EXPECT_EQ((std::vector<std::string>{"302 TOP"}), g_events);
}

TEST_F(Grammar, TheArgumentIsTheWholeValueOfTheActionLine) {
  register_all({"storeName"});
  walk("0 INDI\n1 NAME\n2 -   storeName I  extra \n", "0 INDI\n1 NAME Ann\n");
  ASSERT_FALSE(g_events.empty());
  EXPECT_EQ("storeName NAME Ann | storeName I  extra ", g_events[0]);
}

TEST_F(Grammar, AStarLineStandsInForATagTheRecordLacks) {
  register_all({"a"});
  walk("0 INDI\n1 BIRT\n2 - a\n1 NAME\n2 - a\n",
       "0 INDI\n1 NAME Ann\n1 * one\n1 * two\n1 BIRT\n");
  // BIRT is found as itself; NAME as itself: no stand-in.
  EXPECT_EQ((std::vector<std::string>{"a BIRT | a", "302 BIRT", "a NAME Ann | a", "302 NAME Ann"}),
            g_events);
  g_events.clear();
  walk("0 INDI\n1 DEAT\n2 - a\n", "0 INDI\n1 NAME Ann\n1 * one\n1 * two\n");
  EXPECT_EQ((std::vector<std::string>{"a * one | a", "302 * one"}), g_events);
}

// Whole words decide, wherever the tag begins: tags and action names that share their first
// bytes, a tag after an identifier or after blanks, and sign lines with more than the sign.
TEST_F(Grammar, TagsAndActionNamesMatchAsWholeWords) {
  register_all({"store", "storeName", "storeN"});
  walk("0 INDI\n1 NAME\n2 - storeN x\n2 - storeName\n1 NOTE\n2 +storeName\n2 -store\n",
       "0 INDI\n1 NAMES a\n1 NAM b\n1 NOTE c\n1 @N1@ NAME d\n");
  EXPECT_EQ((std::vector<std::string>{"storeN @N1@ NAME d | storeN x",
                                      "storeName @N1@ NAME d | storeName",
                                      "302 @N1@ NAME d", "302 @N1@ NAME d",
                                      // "-store" and "+storeName" are sign lines without an
                                      // argument: no action of that name runs
                                      "303 NOTE c", "302 NOTE c", "302 NOTE c", "303 NOTE c"}),
            g_events);
  g_events.clear();
  GedNode* record = top("0 INDI\n1 NAM b\n");
  gednode_add_child(record->firstChild, gednode_create_copy("  NAME e", nullptr, nullptr), -1);
  grammar_walk(record, load("0 INDI\n1 NAME\n2 - store\n")->firstChild);
  EXPECT_EQ((std::vector<std::string>{"store   NAME e | store", "302   NAME e"}), g_events);
}

TEST_F(Grammar, UnknownActionsAreReportedWithTheMatchedNode) {
  register_all({"storeName"});
  EXPECT_EQ(99, walk("0 INDI\n1 NAME\n2 - storename I\n", "0 INDI\n1 NAME Ann\n"));
  EXPECT_EQ((std::vector<std::string>{"303 NAME Ann", "302 NAME Ann"}), g_events);
}

TEST_F(Grammar, AReportAnsweredWithAHundredOrMoreStopsTheWalk) {
  register_all({"a"});
  g_reportAnswer = 150;
  const char* grammar = "0 INDI\n1 NAME\n2 - nothing\n1 SEX\n2 - a\n";
  EXPECT_EQ(150, walk(grammar, "0 INDI\n1 NAME A\n1 SEX F\n"));
  EXPECT_EQ((std::vector<std::string>{"303 NAME A"}), g_events);
  g_events.clear();
  g_reportAnswer = -1;  // carries on
  EXPECT_EQ(99, walk(grammar, "0 INDI\n1 NAME A\n1 SEX F\n"));
  EXPECT_EQ((std::vector<std::string>{"303 NAME A", "302 NAME A", "a SEX F | a", "302 SEX F"}),
            g_events);
}

TEST_F(Grammar, AnActionStatusOfAHundredOrMoreStopsTheWalkAtOnce) {
  register_all({"stop", "after"});
  g_answers["stop"] = 120;
  EXPECT_EQ(120, walk("0 INDI\n1 NAME\n2 + stop\n2 + after\n1 SEX\n2 - after\n",
                      "0 INDI\n1 NAME A\n1 NAME B\n1 SEX F\n"));
  EXPECT_EQ((std::vector<std::string>{"302 NAME A", "302 NAME A", "stop NAME A | stop"}),
            g_events);
}

int16_t detach_action(GedNode* node, char* argument) {
  logging_action(node, argument);
  gednode_unlink(node);
  return 99;
}

TEST_F(Grammar, ADetachedMatchLeavesNoFurtherMatchForItsGrammarLine) {
  register_all({"a"});
  ASSERT_EQ(0, action_register("detach", detach_action));
  walk("0 INDI\n1 NOTE\n2 + detach\n1 NAME\n2 - a\n",
       "0 INDI\n1 NOTE one\n1 NOTE two\n1 NAME A\n1 NOTE three\n");
  EXPECT_EQ((std::vector<std::string>{"302 NOTE one", "detach NOTE one | detach", "a NAME A | a",
                                      "302 NAME A"}),
            g_events);
}

// The walk tells a detached match by the link of the line before it, as for a first child by
// the parent's first child: a match deep in a run of siblings, detached by a "-" action, is
// neither walked below nor handed to the later actions.
TEST_F(Grammar, AMatchDetachedAfterItsSiblingsIsNotWalkedBelow) {
  register_all({"a"});
  ASSERT_EQ(0, action_register("detach", detach_action));
  walk("0 INDI\n1 NOTE\n2 - detach\n2 - a\n2 SOUR\n3 - a\n",
       "0 INDI\n1 NAME A\n1 NAME B\n1 NOTE one\n2 SOUR s\n1 NOTE two\n");
  EXPECT_EQ((std::vector<std::string>{"detach NOTE one | detach", "a none | a"}), g_events);
}

// The family actions fetch a record into a pool of their own, attach it first below the
// matched line, and release that pool once the walk below it is done.
MemPool* g_fetchPool = nullptr;

int16_t fetch_action(GedNode* node, char* argument) {
  logging_action(node, argument);
  if (node == nullptr) return 99;
  MemPool* record = mempool_current();
  g_fetchPool = mempool_create(2000, kNodeSize);
  mempool_set_current(g_fetchPool);
  BytesStream in("0 @F1@ FAM\n1 HUSB @I1@\n");
  int16_t status = 0;
  gednode_add_child(node, gedcom_read_record_growing(in.get(), &status, 2000), 1);
  mempool_set_current(record);
  return 99;
}

int16_t release_action(GedNode* node, char* argument) {
  logging_action(node, argument);
  if (node == nullptr) return 99;
  gednode_unlink(node);
  MemPool* record = mempool_current();
  mempool_set_current(g_fetchPool);
  mempool_destroy();
  mempool_set_current(record);
  return 99;
}

TEST_F(Grammar, AMatchReleasedWithItsPoolIsNotTouchedAgain) {
  ASSERT_EQ(0, action_register("expand", fetch_action));
  ASSERT_EQ(0, action_register("shrink", release_action));
  register_all({"a"});
  walk("0 INDI\n1 FAMC\n2 - expand\n2 FAM\n3 HUSB\n4 - a\n3 + shrink\n",
       "0 @I2@ INDI\n1 FAMC @F1@\n2 PEDI birth\n1 FAMC @F1@\n");
  const std::vector<std::string> once = {"expand FAMC @F1@ | expand", "302 FAMC @F1@",
                                         "a HUSB @I1@ | a",           "302 HUSB @I1@",
                                         "302 @F1@ FAM",              "shrink @F1@ FAM | shrink"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(twice, g_events);
}

// Releasing a record does not cancel the actions of the lines after it: "+ shrink" then
// "+ write" still writes, with no node, and the released record is handed to nothing again
// (under the address sanitizer a read of it fails the test).
TEST_F(Grammar, TheActionsAfterAReleasingOneRunWithNoNode) {
  ASSERT_EQ(0, action_register("expand", fetch_action));
  ASSERT_EQ(0, action_register("shrink", release_action));
  register_all({"write"});
  walk("0 INDI\n1 FAMC\n2 - expand\n2 FAM\n3 + shrink\n3 + write\n",
       "0 @I2@ INDI\n1 FAMC @F1@\n");
  EXPECT_EQ((std::vector<std::string>{"expand FAMC @F1@ | expand", "302 FAMC @F1@",
                                      "302 @F1@ FAM", "302 @F1@ FAM",
                                      "shrink @F1@ FAM | shrink", "write none | write"}),
            g_events);
}

// A grammar may release a fetched record before the walk below it: nothing below it is walked,
// and the later actions of its line, "-" and "+", run with no node.
TEST_F(Grammar, AMatchReleasedByAMinusActionIsNotWalkedAndItsLaterActionsGetNoNode) {
  ASSERT_EQ(0, action_register("expand", fetch_action));
  ASSERT_EQ(0, action_register("shrink", release_action));
  register_all({"a", "b"});
  walk("0 INDI\n1 FAMC\n2 - expand\n2 FAM\n3 - shrink\n3 - a\n3 HUSB\n4 - a\n3 + b\n",
       "0 @I2@ INDI\n1 FAMC @F1@\n");
  EXPECT_EQ((std::vector<std::string>{"expand FAMC @F1@ | expand", "302 FAMC @F1@",
                                      "shrink @F1@ FAM | shrink", "a none | a",
                                      "b none | b"}),
            g_events);
}

struct LoopRun {
  int16_t status;
  MemPool* currentAfter;
};

LoopRun run_loop(const std::string& grammar, const std::string& input) {
  BytesStream g(grammar);
  BytesStream in(input);
  int16_t status = record_loop(g.get(), in.get());
  return {status, mempool_current()};
}

const char* const kIndiGrammar = "0 INDI\n1 NAME\n2 - name\n1 + done\n";
const char* const kThreePeople =
    "0 @I1@ INDI\n1 NAME A\n0 @I2@ INDI\n1 NAME B\n1 NAME C\n0 @I3@ INDI\n1 NAME D\n";

TEST_F(Grammar, TheLoopWalksEveryRecordAndTheLastOneEndsItWithThree) {
  register_all({"name", "done"});
  LoopRun run = run_loop(kIndiGrammar, kThreePeople);
  EXPECT_EQ(kReadLast, run.status);
  EXPECT_EQ(nullptr, run.currentAfter);
  EXPECT_EQ((std::vector<std::string>{"name NAME A | name", "302 NAME A", "302 @I1@ INDI",
                                      "done @I1@ INDI | done", "name NAME B | name", "302 NAME B",
                                      "name NAME C | name", "302 NAME C", "302 @I2@ INDI",
                                      "done @I2@ INDI | done", "name NAME D | name", "302 NAME D",
                                      "302 @I3@ INDI", "done @I3@ INDI | done"}),
            g_events);
  mempool_set_current(pool_);
}

// The record loop hands each record to its end function after the walk, before the next read.
TEST_F(Grammar, TheRecordEndFunctionRunsAfterEachRecordsWalk) {
  register_all({"name", "done"});
  record_loop_set_record_end([] { g_events.push_back("end"); });
  LoopRun run = run_loop("0 INDI\n1 + done\n", kThreePeople);
  record_loop_set_record_end(nullptr);
  mempool_set_current(pool_);
  EXPECT_EQ(kReadLast, run.status);
  EXPECT_EQ((std::vector<std::string>{"302 @I1@ INDI", "done @I1@ INDI | done", "end",
                                      "302 @I2@ INDI", "done @I2@ INDI | done", "end",
                                      "302 @I3@ INDI", "done @I3@ INDI | done", "end"}),
            g_events);
}

TEST_F(Grammar, AnEmptyInputEndsTheLoopWithZero) {
  register_all({"name", "done"});
  LoopRun run = run_loop(kIndiGrammar, "\r\n\x1A");
  EXPECT_EQ(kReadEnd, run.status);
  EXPECT_EQ(nullptr, run.currentAfter);
  EXPECT_TRUE(g_events.empty());
  mempool_set_current(pool_);
}

TEST_F(Grammar, AStatusFromAHundredEndsOnlyThatRecord) {
  register_all({"name", "done"});
  g_answers["name"] = 150;
  LoopRun run = run_loop(kIndiGrammar, kThreePeople);
  // Each record stops at its first NAME: no second NAME, no "+ done"; the next is walked.
  EXPECT_EQ((std::vector<std::string>{"name NAME A | name", "name NAME B | name",
                                      "name NAME D | name"}),
            g_events);
  EXPECT_EQ(150, run.status);
  mempool_set_current(pool_);
}

TEST_F(Grammar, AStatusFromTwoHundredEndsTheLoop) {
  register_all({"name", "done"});
  g_answers["done"] = 200;
  BytesStream g(kIndiGrammar);
  BytesStream in(kThreePeople);
  EXPECT_EQ(200, record_loop(g.get(), in.get()));
  EXPECT_EQ((std::vector<std::string>{"name NAME A | name", "302 NAME A", "302 @I1@ INDI",
                                      "done @I1@ INDI | done"}),
            g_events);
  EXPECT_EQ(21, stream_tell(in.get()));  // at the second record, which was not read
  EXPECT_EQ(nullptr, mempool_current());
  mempool_set_current(pool_);
}

TEST_F(Grammar, AStatusOfMinusOneEndsTheProcessWith255) {
  register_all({"name", "done"});
  g_answers["name"] = -1;
  ChildRun run = run_in_child([] {
    BytesStream g(kIndiGrammar);
    BytesStream in(kThreePeople);
    record_loop(g.get(), in.get());
    return 7;  // not reached
  });
  EXPECT_EQ(255, run.status);
}

struct PoolProbe {
  std::vector<int> blocks;
  bool nodeSized = true;
};
PoolProbe g_probe;

int16_t probe_action(GedNode*, char*) {
  MemPool* pool = mempool_current();
  int blocks = 0;
  for (MemBlock* b = pool->firstBlock; b != nullptr; b = b->nextBlock) ++blocks;
  g_probe.blocks.push_back(blocks);
  g_probe.nodeSized = g_probe.nodeSized && pool->elementSize == kNodeSize;
  return 99;
}

TEST_F(Grammar, TheRecordPoolIsEmptiedAfterEveryRecordWhateverItsSize) {
  ASSERT_EQ(0, action_register("probe", probe_action));
  g_probe = PoolProbe{};
  std::string input = "0 @I1@ INDI\n";
  for (int i = 0; i < 5000; ++i) input += "1 NOTE " + std::string(20, 'n') + "\n";
  input += "0 @I2@ INDI\n1 NAME A\n0 @I3@ INDI\n1 NAME B\n";
  LoopRun run = run_loop("0 INDI\n1 + probe\n", input);
  EXPECT_EQ(kReadLast, run.status);
  ASSERT_EQ(3u, g_probe.blocks.size());
  EXPECT_GT(g_probe.blocks[0], 2);  // a record of 140 KB needs blocks beyond the first
  EXPECT_EQ(1, g_probe.blocks[1]);
  EXPECT_EQ(1, g_probe.blocks[2]);
  EXPECT_TRUE(g_probe.nodeSized);
  mempool_set_current(pool_);
}

// The grammar the converter runs with, against real files: the actions it names are found,
// and the record action runs once per individual.
TEST_F(Grammar, TheConvertersGrammarRunsOverARealFile) {
  if (!corpus_present()) GTEST_SKIP() << "no corpus beside the checkout";
  register_all({"expand", "shrink", "expand_spouse", "storeName", "storeSex", "storeDate",
                "storePlace", "writeRecord", "storexref"});
  ged_set_error_handler(nullptr);
  record_reports();
  ByteStream* g = stream_open(corpus_path("expected/pedirows.grm").c_str(), "rb");
  ByteStream* in = stream_open(corpus_path("royal92.ged").c_str(), "rb");
  ASSERT_NE(nullptr, g);
  ASSERT_NE(nullptr, in);
  EXPECT_EQ(kReadLast, record_loop(g, in));
  stream_close(g);
  stream_close(in);
  int writes = 0;
  for (const std::string& e : g_events) writes += e.rfind("writeRecord ", 0) == 0;
  const std::string bytes = read_file(corpus_path("royal92.ged"));
  int individuals = 0;
  for (size_t i = 0; i < bytes.size();) {
    size_t end = std::min(bytes.find('\n', i), bytes.size());
    std::string line = bytes.substr(i, end - i);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t close = line.rfind("0 @", 0) == 0 ? line.find('@', 3) : std::string::npos;
    if (close != std::string::npos && line.compare(close + 1, std::string::npos, " INDI") == 0) {
      ++individuals;
    }
    i = end + 1;
  }
  EXPECT_GT(individuals, 1000);
  EXPECT_EQ(individuals, writes);
  for (int number : reported()) EXPECT_EQ(kErrNoRecordNode, number);
  mempool_set_current(pool_);
}

// Levels stop at 32767, so no grammar and no record is deeper: the walk's recursion is bounded.
TEST_F(Grammar, TheDeepestGrammarIsWalkedToItsBottom) {
  register_all({"a"});
  std::string lines;
  for (int i = 0; i <= 32767; ++i) lines += std::to_string(i) + " S\n";
  BytesStream grammar(lines + "32767 - a\n");
  GedNode* root = grammar_load(grammar.get());
  ASSERT_NE(nullptr, root);
  BytesStream record(lines);
  int16_t status = 0;
  GedNode* deep = gedcom_read_record_growing(record.get(), &status, 20000);
  GedNode* top = gednode_create_copy("TOP", deep, nullptr);
  ASSERT_NE(nullptr, top);
  record_reports();  // the 302 of "- a" as a pattern, kept out of the events
  EXPECT_EQ(99, grammar_walk(top, root->firstChild));
  EXPECT_EQ((std::vector<std::string>{"a S | a"}), g_events);
  EXPECT_EQ((std::vector<int>{302}), reported());
}

// The record loop settles the same grammar without recursion and walks the record as deep.
TEST_F(Grammar, TheLoopWalksTheDeepestGrammarToItsBottom) {
  register_all({"a"});
  std::string lines;
  for (int i = 0; i <= 32767; ++i) lines += std::to_string(i) + " S\n";
  record_reports();
  LoopRun run = run_loop(lines + "32767 - a\n", lines);
  mempool_set_current(pool_);
  EXPECT_EQ(kReadLast, run.status);
  EXPECT_EQ((std::vector<std::string>{"a S | a"}), g_events);
  EXPECT_EQ((std::vector<int>{302}), reported());
}

// The record loop settles its grammar once for all its records, grammar_walk at each call;
// both must make the same calls and reports, also when actions change the table or their
// arguments between records. The loop is compared with grammar_walk run over the same records
// one by one.
int16_t detach_parent_action(GedNode* node, char* argument) {
  logging_action(node, argument);
  if (node != nullptr) gednode_unlink(node->parent);
  return 99;
}

int16_t other_action(GedNode* node, char* argument) {
  g_events.push_back("other " + std::string(node->text) + " | " + argument);
  return 99;
}

// Registers "late" the first time it runs.
int16_t enrol_action(GedNode* node, char* argument) {
  logging_action(node, argument);
  if (action_find("late") == action_table()->count) action_register("late", logging_action);
  return 99;
}

// Empties the table and registers "b" again ahead of the entry it had, with another function.
int16_t swap_action(GedNode* node, char* argument) {
  logging_action(node, argument);
  action_clear();
  action_register("b", other_action);
  action_register("b", logging_action);
  action_register("swap", swap_action);
  return 99;
}

// Write over their own argument: "rename x" becomes " a" (another name, after a blank),
// "retitle y" becomes "a".
int16_t rename_action(GedNode* node, char* argument) {
  g_events.push_back("rename " + std::string(node->text) + " | " + argument);
  std::memcpy(argument, " a", 3);
  return 99;
}

int16_t retitle_action(GedNode* node, char* argument) {
  g_events.push_back("retitle " + std::string(node->text) + " | " + argument);
  std::memcpy(argument, "a", 2);
  return 99;
}

struct LoopCase {
  const char* name;
  const char* grammar;
  const char* input;
  std::map<std::string, int16_t> answers;
  int16_t reportAnswer;
};

class LoopLikeWalk : public Grammar, public testing::WithParamInterface<LoopCase> {
 protected:
  void register_case() {
    action_clear();
    register_all({"a", "b", "c", "storeN", "storeName", "store", "stop", "after"});
    ASSERT_EQ(0, action_register("detach", detach_action));
    ASSERT_EQ(0, action_register("up", detach_parent_action));
    ASSERT_EQ(0, action_register("expand", fetch_action));
    ASSERT_EQ(0, action_register("shrink", release_action));
    ASSERT_EQ(0, action_register("enrol", enrol_action));
    ASSERT_EQ(0, action_register("rename", rename_action));
    ASSERT_EQ(0, action_register("retitle", retitle_action));
    ASSERT_EQ(0, action_register("swap", swap_action));
    g_answers = GetParam().answers;
    g_reportAnswer = GetParam().reportAnswer;
    g_events.clear();
  }
  // The record loop's steps, with grammar_walk: the status of the last walk.
  int16_t walk_each(const std::string& grammar, const std::string& input) {
    GedNode* rules = load(grammar)->firstChild;
    BytesStream in(input);
    int16_t read = kReadMore;
    int16_t status = kCarryOnForTest;
    while (read != kReadLast) {
      GedNode* record = gedcom_read_record_growing(in.get(), &read, 20000);
      if (record == nullptr || read == kReadEnd) break;
      status = grammar_walk(gednode_create_copy("TOP", record, nullptr), rules);
      if (status >= 200) break;
    }
    return status;
  }
  static constexpr int16_t kCarryOnForTest = 99;
};

TEST_P(LoopLikeWalk, TheLoopMakesTheCallsAndReportsThatTheWalkMakes) {
  const LoopCase& c = GetParam();
  register_case();
  const int16_t walked = walk_each(c.grammar, c.input);
  const std::vector<std::string> expected = g_events;
  ASSERT_FALSE(expected.empty());
  register_case();
  const int16_t looped = run_loop(c.grammar, c.input).status;
  mempool_set_current(pool_);
  EXPECT_EQ(expected, g_events);
  if (walked >= 100) {
    EXPECT_EQ(walked, looped);
  } else {
    EXPECT_EQ(kReadLast, looped);
  }
}

// While the handler is declared to ignore 302, the walk passes over the lines that have no
// lines below: every action runs as before, with the same nodes, and only the 302s are gone
// (the recording handler still shows any that is made).
// The cases whose handler answers 302 below 100, which may be declared to ignore it.
class QuietLoopLikeWalk : public LoopLikeWalk {};

TEST_P(QuietLoopLikeWalk, WhileMissesAreIgnoredOnlyTheMissReportsAreLeftOut) {
  const LoopCase& c = GetParam();
  register_case();
  const int16_t reported = walk_each(c.grammar, c.input);
  std::vector<std::string> expected;
  for (const std::string& e : g_events) {
    if (e.rfind("302 ", 0) != 0) expected.push_back(e);
  }
  register_case();
  ged_declare_ignored(event_handler, kErrNoRecordNode);
  const int16_t quiet = walk_each(c.grammar, c.input);
  std::vector<std::string> quietEvents = g_events;
  register_case();
  const int16_t looped = run_loop(c.grammar, c.input).status;
  mempool_set_current(pool_);
  ged_declare_ignored(nullptr, kErrNoRecordNode);
  EXPECT_EQ(expected, quietEvents);
  EXPECT_EQ(expected, g_events);
  EXPECT_EQ(reported >= 100, quiet >= 100);
  if (reported >= 100) {
    EXPECT_EQ(reported, quiet);
  }
  EXPECT_EQ(reported >= 100 ? reported : static_cast<int16_t>(kReadLast), looped);
}

const LoopCase kLoopCases[] = {
    LoopCase{"signsAroundPatterns", "0 INDI\n1 - a\n1 NAME\n2 - c\n1 + b\n",
             "0 @I1@ INDI\n1 NAME Ann\n1 SEX F\n1 NAME Bea\n0 @I2@ INDI\n1 SEX M\n", {}, 1},
    LoopCase{"standIns", "0 INDI\n1 DEAT\n2 - a\n1 BIRT\n2 - a\n1 *\n2 + b\n",
             "0 INDI\n1 NAME Ann\n1 * one\n1 * two\n1 BIRT\n0 INDI\n1 NAME Bea\n", {}, 1},
    LoopCase{"wholeWords",
             "0 INDI\n1 NAME\n2 - storeN x\n2 - storeName\n1 NOTE\n2 +storeName\n2 -store\n"
             "1 @X1@ NOTE\n2 - c\n1   SEX\n2 -\n",
             "0 INDI\n1 NAMES a\n1 NAM b\n1 NOTE c\n1 @N1@ NAME d\n1   SEX F\n", {}, 1},
    LoopCase{"unknownNames", "0 INDI\n1 NAME\n2 - storename I\n2 + a\n",
             "0 INDI\n1 NAME Ann\n0 INDI\n1 NAME Bea\n", {}, 1},
    LoopCase{"detached", "0 INDI\n1 NOTE\n2 + detach\n2 + a\n1 NAME\n2 - a\n",
             "0 INDI\n1 NOTE one\n1 NOTE two\n1 NAME A\n1 NOTE three\n", {}, 1},
    // The walk below NAME detaches NAME itself: its "+" action after a pattern line runs
    // with no node, and no later NAME is taken.
    LoopCase{"detachedFromBelow", "0 INDI\n1 NAME\n2 GIVN\n3 - up\n2 + a\n",
             "0 INDI\n1 NAME A\n2 GIVN x\n1 NAME B\n2 GIVN y\n", {}, 1},
    LoopCase{"released", "0 INDI\n1 FAMC\n2 - expand\n2 FAM\n3 HUSB\n4 - a\n3 + shrink\n",
             "0 @I2@ INDI\n1 FAMC @F1@\n2 PEDI birth\n1 FAMC @F1@\n", {}, 1},
    LoopCase{"releasedThenWritten",
             "0 INDI\n1 FAMC\n2 - expand\n2 FAM\n3 + shrink\n3 + a\n3 + shrink\n",
             "0 @I2@ INDI\n1 FAMC @F1@\n1 FAMC @F1@\n", {}, 1},
    LoopCase{"releasedBeforeTheWalkBelow",
             "0 INDI\n1 FAMC\n2 - expand\n2 FAM\n3 - shrink\n3 - a\n3 HUSB\n4 - a\n3 + a\n",
             "0 @I2@ INDI\n1 FAMC @F1@\n", {}, 1},
    LoopCase{"stopStatus", "0 INDI\n1 NAME\n2 + stop\n2 + after\n1 SEX\n2 - after\n",
             "0 INDI\n1 NAME A\n1 NAME B\n1 SEX F\n0 INDI\n1 SEX M\n", {{"stop", 120}}, 1},
    LoopCase{"endStatus", "0 INDI\n1 SEX\n2 - stop\n", "0 INDI\n1 SEX F\n0 INDI\n1 SEX M\n",
             {{"stop", 250}}, 1},
    LoopCase{"stoppingReport", "0 INDI\n1 NAME\n2 - nothing\n1 SEX\n2 - a\n",
             "0 INDI\n1 NAME A\n1 SEX F\n", {}, 150},
    // Names the table learns, forgets and relearns while the loop runs, and an argument
    // its action writes over, are looked up afresh.
    LoopCase{"registeredLate", "0 INDI\n1 NAME\n2 - late\n2 - enrol\n2 - late\n",
             "0 INDI\n1 NAME A\n0 INDI\n1 NAME B\n", {}, 1},
    LoopCase{"tableRefilled", "0 INDI\n1 NAME\n2 - b\n2 + swap\n",
             "0 INDI\n1 NAME A\n0 INDI\n1 NAME B\n", {}, 1},
    LoopCase{"argumentRewritten", "0 INDI\n1 NAME\n2 - rename x\n2 - retitle y\n",
             "0 INDI\n1 NAME A\n0 INDI\n1 NAME B\n0 INDI\n1 NAME C\n", {}, 1},
};

std::vector<LoopCase> quiet_cases() {
  std::vector<LoopCase> cases;
  for (const LoopCase& c : kLoopCases) {
    if (c.reportAnswer < 100) cases.push_back(c);
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Grammars, LoopLikeWalk, testing::ValuesIn(kLoopCases),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Grammars, QuietLoopLikeWalk, testing::ValuesIn(quiet_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
