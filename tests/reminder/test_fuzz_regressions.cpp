// Faults the fuzz targets found, as plain cases; fuzz/regressions/ holds the inputs that showed them.
#include "Files.h"
#include "FixedClock.h"
#include "KeyOf.h"
#include "reminder/Key.h"
#include "reminder/Profile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vigla;

namespace {

Regional withDates(const char* format, char dateSep, char timeSep)
{
    Regional r;
    r.shortDateFormat = format;
    r.dateSeparator = dateSep;
    r.timeSeparator = timeSep;
    return r;
}

// Line bodies, split at CR LF, LF or a lone CR.
std::vector<std::string> lineBodies(const std::string& s)
{
    std::vector<std::string> lines;
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t j = s.find_first_of("\r\n", i);
        if (j == std::string::npos) {
            lines.push_back(s.substr(i));
            break;
        }
        lines.push_back(s.substr(i, j - i));
        i = j + (s.compare(j, 2, "\r\n") == 0 ? 2 : 1);
    }
    return lines;
}

using FuzzProfileRegressions = fake::SettingsFolder;

} // namespace

// 29/02/00 with a two-digit year reads as a day of 1900, which has none: the present key must still
// name 29 February 2000 in every profile, not only where the stored form's positions are dd/mm/yy.
TEST(FuzzRegressions, PresentKeyOnTheLeapDayOf2000)
{
    const struct
    {
        const char* name;
        Regional r;
        const char *dueDate, *nextDay;
    } profiles[] = {
        { "program", Regional::program(), "29/02/2000", "01/03/2000" },
        { "month first", withDates("m/d/yy", '/', ':'), "2/29/2000", "3/1/2000" },
        { "year first", withDates("yy/mm/dd", '-', ':'), "2000-02-29", "2000-03-01" },
    };
    fake::FixedClock fc;
    for (const auto& p : profiles) {
        SCOPED_TRACE(p.name);
        const std::string sep(1, p.r.timeSeparator);
        fc.set(2000, 2, 29, 13, 39);
        EXPECT_EQ(presentKey(p.r, fc.clock()), "000229 13" + sep + "39" + sep + "00");

        ReminderState state;
        state.Armed = true;
        state.DueKey = keyOf(p.dueDate, "13" + sep + "40", p.r, fc.clock());
        ASSERT_EQ(state.DueKey, "000229 13" + sep + "40");
        EXPECT_FALSE(vigla::Test(state, p.r, fc.clock())) << "a minute early";
        fc.set(2000, 2, 29, 13, 40);
        EXPECT_TRUE(vigla::Test(state, p.r, fc.clock()));

        state.DueKey = keyOf(p.nextDay, "09" + sep + "00", p.r, fc.clock());
        EXPECT_FALSE(vigla::Test(state, p.r, fc.clock())) << "the next day's reminder, a day early";
    }
}

// The file's first line end is a lone CR; a key line added before a blank line ended by a lone LF
// must not take that LF as the rest of its own line end, or the blank line is lost.
TEST_F(FuzzProfileRegressions, AddedKeyLineKeepsTheBlankLineAfterIt)
{
    fake::spill(ini, "[VIGLA]\ra=1\n\n[Altro]\n");
    fake::save(ini, { "x", "", "" });
    const std::string written = fake::slurp(ini);
    EXPECT_EQ(lineBodies(written),
        (std::vector<std::string> { "[VIGLA]", "a=1", "Data=x", "Ora=", "Messaggio=", "", "[Altro]" }))
        << written;
    EXPECT_EQ(fake::readBack(ini).date, "x");
    fake::save(ini, { "x", "", "" });
    EXPECT_EQ(fake::slurp(ini), written);
}
