// Messages into the journal carry their priority; elsewhere they do not.

#include "cli/service.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

std::string ownStderr()
{
    struct stat st { };
    ::fstat(2, &st);
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

TEST(Journal, StderrIsTheJournalOnlyWhenTheStreamMatches)
{
    struct Case {
        const char *name;
        std::string stream; // empty: unset
        bool journal;
    };
    const Case cases[] = {
        { "unset", "", false },
        { "this stderr", ownStderr(), true },
        { "another stream (stderr redirected since)", "1:1", false },
        { "malformed", "journal", false },
    };
    for (const Case &c : cases) {
        if (c.stream.empty())
            ::unsetenv("JOURNAL_STREAM");
        else
            ::setenv("JOURNAL_STREAM", c.stream.c_str(), 1);
        EXPECT_EQ(rn::cli::stderrIsJournal(), c.journal) << c.name;
    }
    ::unsetenv("JOURNAL_STREAM");
}

TEST(Journal, PrefixIsSyslogsPriority)
{
    using rn::cli::Priority;
    EXPECT_EQ(rn::cli::priorityPrefix(Priority::Error, true), "<3>");
    EXPECT_EQ(rn::cli::priorityPrefix(Priority::Warning, true), "<4>");
    EXPECT_EQ(rn::cli::priorityPrefix(Priority::Notice, true), "<5>");
    EXPECT_EQ(rn::cli::priorityPrefix(Priority::Info, true), "<6>");
    EXPECT_EQ(rn::cli::priorityPrefix(Priority::Error, false), "");
}

} // namespace
