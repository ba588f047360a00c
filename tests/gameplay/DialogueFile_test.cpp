/*
 * Checks the XML form of a dialogue system: the text it saves, what loading accepts and how
 * loading fails. SaveText and LoadText carry a system to and from a string through an in-memory
 * stream. Full samples are compared as saved text or as DumpSystem output, while small
 * hand-written documents, mostly built by Wrap, probe defaults and errors. The tests build their
 * own systems, so they share nothing but the stored sample, which they just read.
 */
#include "DialogueTestSupport.h"

#include "ToolRunner.h"
#include "lib/gameplay/Vantrel.Utils.Dialogue.Reader.h"
#include "lib/gameplay/Vantrel.Utils.Dialogue.Writer.h"
#include "platform/runtime/Platform.Files.h"
#include "platform/runtime/Platform.Streams.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Platform;
using namespace Vantrel;
using VantrelTest::BuildSampleSystem;
using VantrelTest::DumpSystem;

namespace {

// Written by the writer from BuildSampleSystem; xmllint and python read it in the test below.
const std::string GoldenPath = std::string(VANTREL_TEST_DATA_DIR) + "/gameplay/dialogue/sample.xml";

// The bytes are taken over unconverted, so a comparison of two results also sees line ends such as
// "\r\n".
std::string SaveText(TVantrelDialogueSystem& ASystem) {
    TBytesStream stream;
    ASystem.SaveToStream(stream);
    return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

// Loading adds to what ASystem already holds, so a second call doubles the dialogues. Errors from
// the reader pass straight through to the caller.
void LoadInto(TVantrelDialogueSystem& ASystem, const std::string& AText) {
    TBytesStream stream(std::vector<uint8_t>(AText.begin(), AText.end()));
    ASystem.LoadFromStream(stream);
}

// The system has no owner, so the returned pointer is what keeps it alive. If the load throws, the
// same pointer frees the half-filled system on the way out.
TObjectPtr<TVantrelDialogueSystem> LoadText(const std::string& AText) {
    TObjectPtr<TVantrelDialogueSystem> system(Create<TVantrelDialogueSystem>(nullptr));
    LoadInto(*system, AText);
    return system;
}

// The XML declaration is needed: without it the reader finds no root. AItems goes in as it is, so
// the caller must pass well-formed, escaped XML. The items land in dialogue "x", which is
// Dialogues()->Items(0) in a fresh system.
std::string Wrap(const std::string& AItems) {
    return "<?xml version=\"1.0\"?><dialogues id=\"d\" default-lang=\"en-uk\"><dialogue id=\"x\"><items>" +
           AItems + "</items></dialogue></dialogues>";
}

// Walks depth first, a parent before its children. AProc must leave the item in place, because its
// children are fetched through the same index afterwards.
void ForEachItem(TVantrelDialogueItemCollection& AItems,
                 const std::function<void(TVantrelDialogueItem&)>& AProc) {
    for (int i = 0; i < AItems.Count(); ++i) {
        AProc(*AItems.Items(i));
        ForEachItem(*AItems.Items(i)->Items(), AProc);
    }
}

// Compares byte for byte, so a change to BuildSampleSystem or to the layout of the saved text
// needs a new sample file as well.
TEST(DialogueFile, SampleMatchesTheGoldenText) {
    TObjectPtr<TVantrelDialogueSystem> system(Create<TVantrelDialogueSystem>(nullptr));
    BuildSampleSystem(*system);
    const std::vector<uint8_t> golden = ReadFileBytes(GoldenPath);
    EXPECT_EQ(SaveText(*system), std::string(golden.begin(), golden.end()));
}

TEST(DialogueFile, LoadingTheSavedFileGivesTheSameObjects) {
    TObjectPtr<TVantrelDialogueSystem> source(Create<TVantrelDialogueSystem>(nullptr));
    BuildSampleSystem(*source);
    // The save must come before the loop below. The file then gets its names from an untouched
    // source, and the loop turns the source's fallback names into own names so that the dumps can
    // match.
    TObjectPtr<TVantrelDialogueSystem> read = LoadText(SaveText(*source));
    // The file holds every item's display name, its own or the one it falls back to.
    for (int d = 0; d < source->Dialogues()->Count(); ++d)
        ForEachItem(*source->Dialogues()->Items(d)->Items(),
                    [](TVantrelDialogueItem& AItem) { AItem.SetDisplayName(AItem.DisplayName()); });
    EXPECT_EQ(DumpSystem(*read), DumpSystem(*source));
    TVantrelDialogue* dialogue = read->FindDialogue("greeting");
    EXPECT_EQ(dialogue->FindItem("ask")->GetCharacterRef(), dialogue->FindCharacterById("guest"));
    // 9000000000 is above the int32_t maximum of 2147483647, so it has to come back as int64_t. A
    // small number such as 43 comes back as int32_t, as ReaderEdgeCases shows.
    EXPECT_EQ(dialogue->FindItem("hello")->FindEventById("light")->Parameters()["Big"],
              TValue(int64_t(9000000000)));
    EXPECT_EQ(SaveText(*read), SaveText(*source));
}

// Reading our own output back would not show an error that writer and reader share, so two
// independent XML parsers judge the file. The test needs xmllint and python3 on the machine.
TEST(DialogueFile, OutsideReadersAcceptTheSavedFile) {
    VantrelTest::TTempFolder folder;
    const std::string path = folder / "dialogue.xml";
    TObjectPtr<TVantrelDialogueSystem> system(Create<TVantrelDialogueSystem>(nullptr));
    BuildSampleSystem(*system);
    system->SaveToFile(path);

    const auto lint = VantrelTest::RunTool("xmllint --noout " + VantrelTest::ShellQuote(path));
    EXPECT_EQ(lint.ExitCode, 0) << lint.Output;
    // The shell passes the script inside single quotes, so the script itself must contain none.
    // Its inner double quotes are escaped twice, once for C++ and once for Python.
    const auto python = VantrelTest::RunTool(
        "python3 -c 'import sys, xml.etree.ElementTree as E\n"
        "r = E.parse(sys.argv[1]).getroot()\n"
        "print(r.get(\"id\"), len(r.findall(\"dialogue\")))\n"
        "print(r.find(\".//item[@id=\\\"yes\\\"]\").get(\"display-name\"))\n"
        "print(r.find(\".//item[@id=\\\"hello\\\"]/text/lang[@id=\\\"de-de\\\"]\").text.strip())' " +
        VantrelTest::ShellQuote(path));
    // Stops here on failure, since the output would then hold an error text and not the three
    // printed lines.
    ASSERT_EQ(python.ExitCode, 0) << python.Output;
    // The values are chosen for their escapes: quotes, "<" and "&" in an attribute, and "]]>" in a
    // text, which XML does not allow to stand there literally.
    EXPECT_EQ(python.Output, "Tavern 2\nYes, a \"room\" <now> & then\nWillkommen ]]> Fremder & Freund\n");

    TObjectPtr<TVantrelDialogueSystem> read(Create<TVantrelDialogueSystem>(nullptr));
    read->LoadFromFile(path);
    EXPECT_EQ(read->Dialogues()->Count(), 2);
    // The reader can also create the system itself. The result has no owner, so the caller has to
    // free it, here through TObjectPtr.
    TVantrelDialogueReader reader;
    TObjectPtr<TVantrelDialogueSystem> loaded(reader.LoadFromFile(path));
    EXPECT_EQ(loaded->Id(), "Tavern");
    EXPECT_EQ(loaded->Owner(), nullptr);
}

// The writer closes a system without dialogues as a single empty tag, while the reader insists on
// child nodes. The saved text is therefore complete XML and still refused.
TEST(DialogueFile, EmptyComponentIsWrittenButCannotBeReadBack) {
    TObjectPtr<TVantrelDialogueSystem> system(Create<TVantrelDialogueSystem>(nullptr));
    system->SetId("none");
    const std::string text = SaveText(*system);
    EXPECT_EQ(text, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                    "<dialogues id=\"none\" default-lang=\"en-us\" />\r\n");
    // The inner catch checks the message and throws again, so that EXPECT_THROW can check the
    // type.
    EXPECT_THROW(
        {
            try {
                LoadText(text);
            } catch (const EVantrelDialogueReaderException& error) {
                EXPECT_STREQ(error.what(),
                             "invalid xml structure - no child nodes inside of \"dialogues\" tag");
                throw;
            }
        },
        EVantrelDialogueReaderException);
}

TEST(DialogueFile, ReaderEdgeCases) {
    // Check receives the system loaded from Text. An ASSERT inside it leaves just that lambda, so
    // the cases after it still run.
    struct TCase {
        const char* Name;
        std::string Text;
        std::function<void(TVantrelDialogueSystem&)> Check;
    };
    const TCase cases[] = {
        {"language and id", Wrap(""),
         [](TVantrelDialogueSystem& S) {
             EXPECT_EQ(S.Id(), "d");
             // The 1 comes from default-lang="en-uk" in Wrap. The last case has no default-lang
             // and gets 0.
             EXPECT_EQ(S.Language(), 1);
             EXPECT_EQ(S.Dialogues()->Count(), 1);
         }},
        {"kind and trigger absent", Wrap("<item id=\"a\"><events><event id=\"e\"/></events></item>"),
         [](TVantrelDialogueSystem& S) {
             TVantrelDialogueItem* item = S.Dialogues()->Items(0)->FindItem("a");
             // A missing attribute gives the same value as an unknown text does in the StringTo
             // functions: None, Undefined and Misc.
             EXPECT_EQ(item->Kind(), TVantrelDialogueItemKind::None);
             EXPECT_EQ(item->Events()->Items(0)->Trigger(), TVantrelDialogueEventTrigger::Undefined);
             EXPECT_EQ(item->Events()->Items(0)->Kind(), TVantrelDialogueEventKind::Misc);
         }},
        {"numbers that do not parse keep the defaults",
         Wrap("<item id=\"a\" display-time=\"1.5\" position=\"1;2;3\"><events><event iterations=\"x\" "
              "position=\"abc;2\"/></events></item>"),
         [](TVantrelDialogueSystem& S) {
             // "1.5" is no whole number, so the time stays 0. "1;2;3" has one part too many and is
             // dropped as a whole, whereas in "abc;2" the second part still counts and Y becomes
             // 2.
             TVantrelDialogueItem* item = S.Dialogues()->Items(0)->FindItem("a");
             EXPECT_EQ(item->DisplayTime(), 0);
             EXPECT_EQ(item->Position().X, 0);
             EXPECT_EQ(item->Position().Y, 0);
             TVantrelDialogueItemEvent* event = item->Events()->Items(0);
             EXPECT_EQ(event->Iterations(), 0);
             EXPECT_EQ(event->Ident(), "");
             EXPECT_EQ(event->Position().Y, 2);
         }},
        {"enabled, trimmed texts, reference only on reference items",
         Wrap("<item id=\"a\" kind=\"Answer\" enabled=\"TRUE\" display-name=\" Hi \" ref=\"b\"/>"
              "<item id=\"b\" kind=\"reference\" enabled=\"no\" ref=\" a \" display-time=\"500\"/>"),
         [](TVantrelDialogueSystem& S) {
             // Case does not matter in "TRUE" or "Answer", and blanks around values are cut. Item
             // "a" loses its ref because its kind is answer; item "b" is a reference and keeps it.
             TVantrelDialogue* d = S.Dialogues()->Items(0);
             EXPECT_TRUE(d->FindItem("a")->Enabled());
             EXPECT_EQ(d->FindItem("a")->Kind(), TVantrelDialogueItemKind::Answer);
             EXPECT_EQ(d->FindItem("a")->OwnDisplayName(), "Hi");
             EXPECT_EQ(d->FindItem("a")->Reference(), "");
             EXPECT_FALSE(d->FindItem("b")->Enabled());
             EXPECT_EQ(d->FindItem("b")->Reference(), "a");
             EXPECT_EQ(d->FindItem("b")->DisplayTime(), 500);
         }},
        {"ids and parameters through the typed text form",
         Wrap("<item id=\"007\"><params><param name=\"n\">42</param><param name=\"n\">43</param>"
              "<param name=\"f\">1.50</param><param name=\"t\">text</param></params></item>"),
         [](TVantrelDialogueSystem& S) {
             // The id is read as a typed value and turned back into text, so "007" becomes the
             // number 7 and then "7". Lookups must use the short form.
             TVantrelDialogueItem* item = S.Dialogues()->Items(0)->FindItem("7");
             ASSERT_NE(item, nullptr);
             // The name "n" occurs twice and the later value, 43, replaces 42.
             EXPECT_EQ(item->GetParameter("n"), TValue(int32_t(43)));
             EXPECT_EQ(item->GetParameter("f"), TValue(1.5));
             EXPECT_EQ(item->GetParameter("t"), TValue(std::string("text")));
         }},
        {"unknown elements are passed over",
         Wrap("<other/><item id=\"a\"><unknown/><items><item id=\"b\"/></items></item>"),
         [](TVantrelDialogueSystem& S) {
             EXPECT_EQ(S.Dialogues()->Items(0)->FindItem("b")->GetParent(),
                       S.Dialogues()->Items(0)->FindItem("a"));
         }},
        {"character resolved against characters read first",
         "<?xml version=\"1.0\"?><dialogues><dialogue><characters><character id=\"c\" name=\" Bob \"/>"
         "</characters><items><item id=\"a\" character=\"Bob\"/></items></dialogue></dialogues>",
         [](TVantrelDialogueSystem& S) {
             // The item names its character by name, not by the id "c". It matches because " Bob "
             // is trimmed when the character is read.
             TVantrelDialogue* d = S.Dialogues()->Items(0);
             EXPECT_EQ(d->FindItem("a")->CachedCharacterRef(), d->FindCharacterById("c"));
             EXPECT_EQ(S.Language(), 0);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TObjectPtr<TVantrelDialogueSystem> system = LoadText(c.Text);
        c.Check(*system);
    }
}

TEST(DialogueFile, ReadFailures) {
    struct TCase {
        std::string Text;
        const char* Message; // null: an XML parse error
    };
    const TCase cases[] = {
        {"<?xml version=\"1.0\"?><dialog id=\"a\"/>", "invalid xml structure - \"dialogues\" tag expected"},
        // Nodes outside a declaration are read and let go: the document has no root.
        {"<dialogues id=\"a\"><dialogue/></dialogues>", "invalid xml structure - \"dialogues\" tag expected"},
        {"<?xml version=\"1.0\"?><dialogues id=\"a\"></dialogues>",
         "invalid xml structure - no child nodes inside of \"dialogues\" tag"},
        {"<?xml version=\"1.0\"?><dialogues><dialogue id=\"a\"><items><item "
         "id=\"b\"></items></dialogue></dialogues>",
         nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TObjectPtr<TVantrelDialogueSystem> system(Create<TVantrelDialogueSystem>(nullptr));
        // A known id is set first so that the parse error branch can show that the failed load did
        // not touch it.
        system->SetId("kept");
        try {
            LoadInto(*system, c.Text);
            ADD_FAILURE() << "no error";
        } catch (const EVantrelDialogueReaderException& error) {
            // A null Message here means that a parse error was due, so a reader error is the wrong
            // kind and ends the test.
            ASSERT_NE(c.Message, nullptr) << error.what();
            EXPECT_STREQ(error.what(), c.Message);
        } catch (const EKw_XmlParseError&) {
            EXPECT_EQ(c.Message, nullptr);
            EXPECT_EQ(system->Id(), "kept");
        } catch (const std::exception& error) {
            ADD_FAILURE() << "unexpected error: " << error.what();
        }
        // Holds for the malformed text too: its dialogue tag opens before the mismatch, yet no
        // dialogue has been added.
        EXPECT_EQ(system->Dialogues()->Count(), 0);
    }
    // A position a Single cannot hold is the reader's own error (what was read before it stays).
    TObjectPtr<TVantrelDialogueSystem> system(Create<TVantrelDialogueSystem>(nullptr));
    // 1e39 is a proper number but exceeds the Single maximum of about 3.4e38. Unlike "abc", which
    // leaves the default, it stops the load.
    try {
        LoadInto(*system, Wrap("<item id=\"a\" position=\"1e39;2\"/>"));
        ADD_FAILURE() << "no error";
    } catch (const EVantrelDialogueReaderException& error) {
        EXPECT_STREQ(
            error.what(),
            "invalid \"position\" attribute - Invalid point 1e39;2: expected a number in the Single range");
    }
}

TEST(DialogueFile, ReadingTwiceAddsEveryDialogueTwice) {
    TObjectPtr<TVantrelDialogueSystem> source(Create<TVantrelDialogueSystem>(nullptr));
    BuildSampleSystem(*source);
    const std::string text = SaveText(*source);
    TObjectPtr<TVantrelDialogueSystem> system = LoadText(text);
    LoadInto(*system, text);
    // The sample has two dialogues, so two loads give four. Index 2 is the first one of the second
    // load, and FindDialogue returns the earlier of two equal idents.
    ASSERT_EQ(system->Dialogues()->Count(), 4);
    EXPECT_EQ(system->Dialogues()->Items(2)->Ident(), "greeting");
    EXPECT_EQ(system->FindDialogue("greeting"), system->Dialogues()->Items(0));
}

TEST(DialogueFile, SavingIntoALongerStreamLeavesNoOldTail) {
    TObjectPtr<TVantrelDialogueSystem> system(Create<TVantrelDialogueSystem>(nullptr));
    BuildSampleSystem(*system);
    const std::string longText = SaveText(*system);
    // With the dialogues gone, the second text is shorter than the bytes the stream already holds.
    system->ClearDialogues();
    TBytesStream stream(std::vector<uint8_t>(longText.begin(), longText.end()));
    system->SaveToStream(stream);
    const std::string shortText(stream.Bytes().begin(), stream.Bytes().end());
    // Had the old bytes stayed behind the new text, the stream would still be at least as long as
    // longText.
    EXPECT_LT(shortText.size(), longText.size());
    EXPECT_EQ(shortText.substr(shortText.size() - 2), "\r\n");
}

} // namespace
