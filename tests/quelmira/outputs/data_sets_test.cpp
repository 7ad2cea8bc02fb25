// The list of output data sets (frame/abi/output_data_sets.def): every row is complete
// and no two rows share a run-state index, an option name or a statement slot.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "frame/abi/grammar_names.h"
#include "host/messages/catalog/catalog.h"
#include "outputs/columns.h"
#include "outputs/data_sets.h"

namespace {

using outputs::OutputDataSet;
using outputs::OutputStage;

const host::catalog::Message* message(int number) { return host::catalog::host_catalog().find(719, number); }

// The rows that have no OUTPROCINFO= row yet: their analyses add it.
const std::set<std::string> kWithoutProcinfoRow = {"OUT", "OUTPROCINFO", "OUTSSA", "OUTSPECTRA"};

TEST(OutputDataSets, EveryRowIsComplete) {
    for (const OutputDataSet& d : outputs::output_data_sets()) {
        SCOPED_TRACE(d.option);
        // its slot is the main-block slot of its option, and messages name it by it
        const char* slot_name = qm::grammar::main_slot_name(d.slot);
        ASSERT_NE(slot_name, nullptr);
        EXPECT_EQ(std::string(slot_name), d.option);
        EXPECT_STREQ(outputs::option_name(d.index), d.option);
        EXPECT_EQ(outputs::output_data_set(d.index), &d);
        EXPECT_GT(d.index, DS_DATA);
        EXPECT_LT(d.index, DS_COUNT);
        if (d.stage == OutputStage::List) {
            EXPECT_NE(d.define, nullptr);
            EXPECT_NE(d.counter, nullptr);
            // a count of the series it lacks, a closing note and a report place
            ASSERT_NE(message(d.lacks_note), nullptr) << d.lacks_note;
            EXPECT_EQ(message(d.lacks_note)->severity, 'W');
            EXPECT_NE(message(d.lacks_note)->text.find(std::string(d.option) + "="), std::string::npos)
                << message(d.lacks_note)->text;
            EXPECT_GT(d.report, 0);
        } else {
            EXPECT_EQ(d.define, nullptr);
            EXPECT_EQ(d.lacks_note, 0);
            EXPECT_EQ(d.report, 0);
        }
        EXPECT_EQ(d.define_transposed == nullptr, d.transposed == nullptr);
        if (kWithoutProcinfoRow.count(d.option)) {
            EXPECT_EQ(d.procinfo_name, nullptr);
        } else {
            ASSERT_NE(d.procinfo_name, nullptr);
            ASSERT_NE(message(d.procinfo_label), nullptr) << d.procinfo_label;
            EXPECT_EQ(message(d.procinfo_label)->severity, 'L');
            EXPECT_GT(d.report, 0);
        }
    }
}

TEST(OutputDataSets, NoTwoRowsShareAnIndexOptionSlotOrPlace) {
    std::set<int> indexes, slots, notes, places;
    std::set<std::string> options;
    for (const OutputDataSet& d : outputs::output_data_sets()) {
        SCOPED_TRACE(d.option);
        EXPECT_TRUE(indexes.insert(d.index).second);
        EXPECT_TRUE(options.insert(d.option).second);
        EXPECT_TRUE(slots.insert(d.slot).second);
        if (d.lacks_note) {
            EXPECT_TRUE(notes.insert(d.lacks_note).second);
        }
        if (d.report) {
            EXPECT_TRUE(places.insert(d.report).second);
        }
    }
    // every index of the run state but DATA= has its row
    EXPECT_EQ(indexes.size(), static_cast<size_t>(DS_COUNT - 1));
    // the report places run from 1 without a gap
    EXPECT_EQ(places.empty() ? 0 : *places.rbegin(), static_cast<int>(places.size()));
    const auto reported = outputs::reported_data_sets();
    ASSERT_EQ(reported.size(), places.size());
    for (size_t k = 0; k < reported.size(); ++k) EXPECT_EQ(reported[k]->report, static_cast<int>(k) + 1);
}

}  // namespace
