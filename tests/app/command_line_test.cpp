// kestrel's command line as read: what each option sets, and the one line for each wrong one.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

#include "app/command_line.h"

namespace kestrel {
namespace {

// Rows of both tables go through here, so good and bad lines take the same route into
// ParseCommandLine. A good row must give an empty error, the expected command and whatever its own
// check looks at; a bad row must give kBad and one line of text holding the listed pieces.
CommandLine Parse(const std::vector<std::string>& args) {
  // The program name goes first, as in argv. It is not read as an argument: the empty row of kGood
  // parses without error, while a bare word such as "shot.png" is refused.
  QStringList arguments{QStringLiteral("kestrel")};
  for (const std::string& a : args) arguments << QString::fromStdString(a);
  return ParseCommandLine(arguments);
}

// check holds the assertions particular to one row. It is called unconditionally, so a row with
// nothing more to assert still needs an empty lambda; an empty std::function would throw.
struct GoodCase {
  std::vector<std::string> args;
  StartCommand command;
  std::function<void(const CommandLine&)> check;
};

class GoodCommandLine : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GoodCommandLine, SetsWhatItNames) {
  const CommandLine line = Parse(GetParam().args);
  // An ASSERT, so a refused line ends the test here, with its error text printed, before check
  // reads options that were not set.
  ASSERT_EQ(line.error, "");
  EXPECT_EQ(line.command, GetParam().command);
  GetParam().check(line);
}

const GoodCase kGood[] = {
    {{}, StartCommand::kRun, [](const CommandLine& l) { EXPECT_FALSE(l.options.Any()); }},
    {{"--save-to", "/tmp/a b/shot.png"}, StartCommand::kRun,
     [](const CommandLine& l) {
       EXPECT_EQ(l.options.saveTo, QStringLiteral("/tmp/a b/shot.png"));
       // settings holds option and value as separate elements, so the space in the path needs no
       // quoting.
       EXPECT_EQ(l.options.settings, (QStringList{"--save-to", "/tmp/a b/shot.png"}));
     }},
    {{"--save-to=/x.bmp"}, StartCommand::kRun, [](const CommandLine& l) { EXPECT_EQ(l.options.saveTo, "/x.bmp"); }},
    {{"--delay", "0"}, StartCommand::kRun, [](const CommandLine& l) { EXPECT_EQ(l.options.delay, 0); }},
    {{"--delay", "99999"}, StartCommand::kRun, [](const CommandLine& l) { EXPECT_EQ(l.options.delay, 99999); }},
    {{"--no-delay"}, StartCommand::kRun,
     [](const CommandLine& l) {
       EXPECT_TRUE(l.options.noDelay);
       EXPECT_EQ(l.options.settings, QStringList{"--no-delay"});
     }},
    {{"--shot-key", "Ctrl + Alt + Y", "--show-hide-key", "Shift+Ctrl+Alt+F11"}, StartCommand::kRun,
     [](const CommandLine& l) {
       // The high bits are the modifiers and the low byte the key: Ctrl 0x4000 + Alt 0x8000 + Y
       // 0x59 = 0xC059. Shift adds 0x2000, so with F11 (0x7A) the next value is 0xE07A.
       EXPECT_EQ(l.options.shotKey, 0xC059);
       EXPECT_EQ(l.options.showHideKey, 0xE07A);
     }},
    {{"--jpeg-quality", "0", "--png-level", "9"}, StartCommand::kRun,
     [](const CommandLine& l) {
       // Zero is a real quality, the lowest accepted, and must come through as given.
       EXPECT_EQ(l.options.jpegQuality, 0);
       EXPECT_EQ(l.options.pngLevel, 9);
     }},
    {{"--jpeg-quality", "100"}, StartCommand::kRun, [](const CommandLine& l) { EXPECT_EQ(l.options.jpegQuality, 100); }},
    {{"--on", "--hidden"}, StartCommand::kRun,
     [](const CommandLine& l) {
       EXPECT_TRUE(l.options.on);
       EXPECT_TRUE(l.options.hidden);
       EXPECT_TRUE(l.options.settings.isEmpty()) << "ON and hidden are not controls' settings";
     }},
    {{"--help"}, StartCommand::kHelp,
     [](const CommandLine& l) {
       for (const char* option : {"--save-to", "--delay", "--no-delay", "--shot-key", "--show-hide-key",
                                  "--jpeg-quality", "--png-level", "--on", "--hidden", "--shot", "--show-hide",
                                  "--autostart", "--version"})
         EXPECT_TRUE(l.text.contains(QLatin1String(option))) << option;
     }},
    {{"--version"}, StartCommand::kVersion, [](const CommandLine& l) { EXPECT_TRUE(l.text.startsWith("kestrel ")); }},
    {{"--shot"}, StartCommand::kShot, [](const CommandLine&) {}},
    {{"--show-hide"}, StartCommand::kShowHide, [](const CommandLine&) {}},
    {{"--autostart"}, StartCommand::kAutostart, [](const CommandLine& l) { EXPECT_EQ(l.autostart, ""); }},
    {{"--autostart", "off"}, StartCommand::kAutostart, [](const CommandLine& l) { EXPECT_EQ(l.autostart, "off"); }},
    // The options after "on" are what the login entry passes on, in a fixed order.
    {{"--autostart", "on", "--png-level", "3", "--save-to", "/s.png"}, StartCommand::kAutostart,
     [](const CommandLine& l) {
       EXPECT_EQ(l.autostart, "on");
       // The row gives --png-level first, yet --save-to leads here: the order does not follow the
       // one typed.
       EXPECT_EQ(l.options.settings, (QStringList{"--save-to", "/s.png", "--png-level", "3"}));
     }},
};
INSTANTIATE_TEST_SUITE_P(Table, GoodCommandLine, ::testing::ValuesIn(kGood));

// args is refused as a whole; said lists pieces of the message, not its full wording, so the text
// around them can change freely.
struct BadCase {
  std::vector<std::string> args;
  std::vector<std::string> said;  // each in the one line
};

class BadCommandLine : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadCommandLine, IsOneLineNamingItAndWhatIsAllowed) {
  const CommandLine line = Parse(GetParam().args);
  ASSERT_EQ(line.command, StartCommand::kBad);
  const std::string error = line.error.toStdString();
  // Not even a trailing newline is allowed in the error.
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  for (const std::string& part : GetParam().said) EXPECT_NE(error.find(part), std::string::npos) << error;
}

// The numeric rows sit just outside the limits: -1 and 100000 are refused where kGood accepts 0
// and 99999. Other rows cover missing or empty values, repeated options and options that exclude
// each other.
const BadCase kBad[] = {
    {{"--frobnicate"}, {"--frobnicate", "--save-to", "--png-level"}},
    {{"-x"}, {"-x", "--save-to"}},
    {{"--save-to"}, {"--save-to"}},
    {{"--save-to", ""}, {"--save-to", "path"}},
    {{"--delay", "-1"}, {"--delay", "\"-1\"", "0 to 99999"}},
    {{"--delay", "100000"}, {"--delay", "0 to 99999"}},
    {{"--delay", "2s"}, {"--delay", "\"2s\""}},
    {{"--delay", "200", "--no-delay"}, {"--delay", "--no-delay"}},
    {{"--shot-key", "F12"}, {"--shot-key", "\"F12\"", "Ctrl or Alt"}},
    {{"--show-hide-key", "Ctrl + Alt + Banana"}, {"--show-hide-key", "Banana"}},
    {{"--jpeg-quality", "101"}, {"--jpeg-quality", "0 to 100"}},
    {{"--jpeg-quality", "high"}, {"--jpeg-quality", "\"high\""}},
    {{"--png-level", "10"}, {"--png-level", "0 to 9"}},
    {{"--png-level", "3", "--png-level", "4"}, {"--png-level", "once"}},
    {{"--on", "--on"}, {"--on", "once"}},
    {{"shot.png"}, {"\"shot.png\"", "only options"}},
    {{"--shot", "--show-hide"}, {"--shot", "--show-hide"}},
    {{"--shot", "--on"}, {"--shot", "no other options"}},
    {{"--autostart", "maybe"}, {"--autostart", "\"maybe\"", "\"on\", \"off\""}},
    {{"--autostart", "off", "--on"}, {"--autostart", "--autostart on"}},
};
// Tests are numbered by row, so a row inserted in the middle shifts the names of those after it.
INSTANTIATE_TEST_SUITE_P(Table, BadCommandLine, ::testing::ValuesIn(kBad));

}  // namespace
}  // namespace kestrel
