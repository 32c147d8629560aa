// The port control panel: the output and input ticks, Write with the C
// runtime's reading of "%04X", and Read.
#include "main_dialog_fixture.h"

namespace testapp_test {
namespace {

// RunMain supplies board 0 and presses Exit after each body. Ticks come only from FireTimer, so a
// difference in CommandCount belongs to the actions between two readings.
class PortPanelTest : public MainDialogRun {};

// Each text entered after the word was 0x1234; no conversion keeps it.
struct ParseCase {
    const char* text;
    WORD word;
};
// Leading blanks, a sign and a 0x prefix are accepted, and reading stops at the first character
// that is no hex digit, so "1G" gives 1. "-1" is negated and cut to 16 bits, giving 0xFFFF. A new
// text must fit the field's limit of four characters.
const ParseCase kParseCases[] = {
    {"", 0x1234},   {"   ", 0x1234}, {"ff", 0x00FF},   {"1", 0x0001},
    {"-1", 0xFFFF}, {"G", 0x1234},   {"1G", 0x0001},   {"0x1F", 0x001F},
    {"+A", 0x000A}, {" 7", 0x0007},  {"00a5", 0x00A5},
};

TEST_F(PortPanelTest, OutputWriteParsesTheFieldAndWritesAtOnce) {
    RunMain([&](CTestDlg& d) {
        for (const ParseCase& c : kParseCases) {
            SCOPED_TRACE(std::string("\"") + c.text + "\"");
            // Sets the word back to 0x1234 in each round; without it, a text that converts nothing
            // would show the word of the case before.
            Enter(d, IDC_OUTPUT_VALUE, "1234");
            afx::testing::Click(d, IDC_OUTPUT_WRITE);
            ASSERT_EQ(d.m_wOutput, 0x1234);

            Enter(d, IDC_OUTPUT_VALUE, c.text);
            const size_t before = CommandCount();
            afx::testing::Click(d, IDC_OUTPUT_WRITE);
            EXPECT_EQ(d.m_wOutput, c.word);
            // Written by the click itself, also when the word did not change.
            EXPECT_EQ(CommandCount(), before + 1);
            EXPECT_EQ(LastOutput(), c.word);
            // The output tick takes its word from the boxes, so Write has to set them as well.
            // Otherwise the next tick would put the old word back on the board.
            EXPECT_EQ(BoxWord(d, IDC_OUT_BIT0), c.word);
            EXPECT_EQ(Text(d, IDC_OUTPUT_VALUE), c.text) << "the field keeps the text as typed";
            EXPECT_EQ(afx::testing::ActiveTimers(d),
                      (std::map<UINT_PTR, UINT>{{TIMER_OUTPUT, 50}, {TIMER_INPUT, 50}}));
            // The next tick finds the boxes showing the word written.
            ASSERT_TRUE(afx::testing::FireTimer(d, TIMER_OUTPUT));
            EXPECT_EQ(LastOutput(), c.word);
        }
    });
}

TEST_F(PortPanelTest, MaskWriteParsesTheFieldAsTheOutputWriteDoes) {
    RunMain([&](CTestDlg& d) {
        EXPECT_EQ(d.m_wIntrMask, 0);
        // With nothing to convert the mask keeps its value, here the 0 of the start, so this click
        // must not fail or leave a stray value.
        Enter(d, IDC_INTR_MASK, "");
        afx::testing::Click(d, IDC_INTR_MASK_WRITE);
        EXPECT_EQ(d.m_wIntrMask, 0) << "an empty field rewrites the mask of the start";
        for (const ParseCase& c : kParseCases) {
            SCOPED_TRACE(std::string("\"") + c.text + "\"");
            Enter(d, IDC_INTR_MASK, "1234");
            afx::testing::Click(d, IDC_INTR_MASK_WRITE);
            ASSERT_EQ(d.m_wIntrMask, 0x1234);

            Enter(d, IDC_INTR_MASK, c.text);
            const size_t before = CommandCount();
            afx::testing::Click(d, IDC_INTR_MASK_WRITE);
            EXPECT_EQ(d.m_wIntrMask, c.word);
            // %X stores a full unsigned int while the mask is a 16-bit WORD; a parse straight into
            // the member would write past it.
            EXPECT_EQ(d.m_wOutput, 0) << "the parse writes nothing else";
            EXPECT_EQ(CommandCount(), before) << "the mask is the library's, not the board's";
            EXPECT_EQ(Text(d, IDC_INTR_MASK), c.text);
        }
    });
}

TEST_F(PortPanelTest, AClickedOutputBoxReachesTheBoardAtTheNextTickAndEveryTickWrites) {
    RunMain([&](CTestDlg& d) {
        const size_t start = CommandCount();
        afx::testing::Click(d, IDC_OUT_BIT0 + 3);
        afx::testing::Click(d, IDC_OUT_BIT0 + 15);
        EXPECT_EQ(CommandCount(), start) << "a click alone writes nothing";
        EXPECT_EQ(Board().output(), 0);

        ASSERT_TRUE(afx::testing::FireTimer(d, TIMER_OUTPUT));
        // Bits 3 and 15 together: 0x0008 | 0x8000 = 0x8008.
        EXPECT_EQ(Board().output(), 0x8008);
        EXPECT_EQ(d.m_wOutput, 0x8008);
        // Idle, every tick writes the word again.
        for (int tick = 0; tick < 3; ++tick) ASSERT_TRUE(afx::testing::FireTimer(d, TIMER_OUTPUT));
        // Four equal packets: one from the first tick and three from the idle ones, each with all
        // 16 lines enabled.
        EXPECT_EQ(CommandsFrom(Board(), start), std::vector<Command>(4, Command{0x8008, 0xFFFF}));

        // A second click clears the box, so only bit 15 stays and the word falls to 0x8000.
        afx::testing::Click(d, IDC_OUT_BIT0 + 3);
        ASSERT_TRUE(afx::testing::FireTimer(d, TIMER_OUTPUT));
        EXPECT_EQ(Board().output(), 0x8000);
    });
}

TEST_F(PortPanelTest, InputTickSetsTheIndicatorsAndNotTheField) {
    RunMain(
        [&](CTestDlg& d) {
            // A mixed word, the lowest bit, the highest bit and none. Zero comes last because the
            // tick must also clear indicators, and because the clicks below start from empty
            // boxes.
            for (WORD input : {0xA5C3, 0x0001, 0x8000, 0x0000}) {
                SCOPED_TRACE(input);
                Board().setInputs(input);
                ASSERT_TRUE(afx::testing::FireTimer(d, TIMER_INPUT));
                EXPECT_EQ(d.m_wInput, input);
                EXPECT_EQ(BoxWord(d, IDC_IN_BIT0), input);
                EXPECT_EQ(Text(d, IDC_INPUT_VALUE), "");
            }
            // An indicator does not change when clicked; only the ticks set it.
            Board().setInputs(0x0010);
            afx::testing::Click(d, IDC_IN_BIT0 + 2);
            afx::testing::Click(d, IDC_IN_BIT0 + 4);
            EXPECT_EQ(BoxWord(d, IDC_IN_BIT0), 0);
            ASSERT_TRUE(afx::testing::FireTimer(d, TIMER_INPUT));
            afx::testing::Click(d, IDC_IN_BIT0 + 4);
            EXPECT_EQ(BoxWord(d, IDC_IN_BIT0), 0x0010);
        },
        ManualWiring());
}

TEST_F(PortPanelTest, ReadLoadsAllThreeFieldsAndNotTheIndicators) {
    RunMain(
        [&](CTestDlg& d) {
            // Write saves the text along with the word, so a later Read brings back "ff" as typed
            // and not "00FF".
            Enter(d, IDC_OUTPUT_VALUE, "ff");
            afx::testing::Click(d, IDC_OUTPUT_WRITE);
            Enter(d, IDC_INTR_MASK, "3");
            afx::testing::Click(d, IDC_INTR_MASK_WRITE);
            // Typed and not saved by a Write.
            Enter(d, IDC_OUTPUT_VALUE, "12");
            Enter(d, IDC_INTR_MASK, "77");

            Board().setInputs(0x00A5);
            // Read refills all three fields from the saved texts, which drops the unsaved "12" and
            // "77". The words stay 0x00FF and 3, since typing alone never reached them.
            afx::testing::Click(d, IDC_INPUT_READ);
            EXPECT_EQ(d.m_wInput, 0x00A5);
            // The input is shown as four upper-case hex digits with leading zeros.
            EXPECT_EQ(Text(d, IDC_INPUT_VALUE), "00A5");
            EXPECT_EQ(Text(d, IDC_OUTPUT_VALUE), "ff");
            EXPECT_EQ(Text(d, IDC_INTR_MASK), "3");
            EXPECT_EQ(BoxWord(d, IDC_IN_BIT0), 0) << "Read leaves the indicators to the tick";
            EXPECT_EQ(d.m_wOutput, 0x00FF);
            EXPECT_EQ(d.m_wIntrMask, 0x0003);

            Board().setInputs(0xFFFF);
            afx::testing::Click(d, IDC_INPUT_READ);
            EXPECT_EQ(Text(d, IDC_INPUT_VALUE), "FFFF");
            // The tick leaves the field as Read made it.
            Board().setInputs(0x0002);
            ASSERT_TRUE(afx::testing::FireTimer(d, TIMER_INPUT));
            EXPECT_EQ(Text(d, IDC_INPUT_VALUE), "FFFF");
            EXPECT_EQ(BoxWord(d, IDC_IN_BIT0), 0x0002);
        },
        ManualWiring());
}

}  // namespace
}  // namespace testapp_test
