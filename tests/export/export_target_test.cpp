// What --to names (the password never shown) and how text is stored.
#include "torvan_precommit/agents/entire/exporting/rows.hpp"
#include "torvan_precommit/agents/entire/exporting/target.hpp"

#include <gtest/gtest.h>

namespace {

namespace exporting = torvan_precommit::agents::entire::exporting;

TEST(ExportTarget, NamesTheDatabaseWithoutThePassword) {
    struct Case {
        std::string text;
        std::optional<std::string> shown;  // nullopt: refused
    };
    const std::vector<Case> cases = {
        {"sqlite:/tmp/a.sqlite", "sqlite:/tmp/a.sqlite"},
        {"sqlite:///tmp/a.sqlite", "sqlite:/tmp/a.sqlite"},
        {"sqlite:rel/a.db", "sqlite:rel/a.db"},
        {"sqlite:", std::nullopt},
        {"postgresql://ann:s3cr%21t@db.example:5433/team", "postgresql://ann@db.example:5433/team"},
        {"postgres://ann@db.example/team?password=s3cr3t&sslmode=require",
         "postgresql://ann@db.example/team"},
        {"postgresql:///team?host=/run/pg", "postgresql:///run/pg/team"},
        {"postgresql://ann:pw@host:notaport:1/x%zz", std::nullopt},
        {"mysql://x", std::nullopt},
        {"/tmp/a.sqlite", std::nullopt},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto target = exporting::parse_target(c.text, error);
        ASSERT_EQ(target.has_value(), c.shown.has_value()) << c.text << ": " << error;
        if (target) {
            EXPECT_EQ(target->shown, *c.shown) << c.text;
        } else {
            EXPECT_EQ(error.find("pw"), std::string::npos) << error;
        }
    }
}

TEST(ExportRows, TextThatIsNotUtf8IsStoredWithReplacementCharacters) {
    EXPECT_EQ(exporting::stored_text("caf\xC3\xA9 \xF0\x9F\x90\x8D"),
              "caf\xC3\xA9 \xF0\x9F\x90\x8D");
    EXPECT_EQ(exporting::stored_text("a\xFF"
                                     "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(exporting::stored_text(std::string("a\0b", 3)),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(exporting::stored_text("'); DROP TABLE commits; --\n\t\x1b[31m"),
              "'); DROP TABLE commits; --\n\t\x1b[31m");
}

}  // namespace
