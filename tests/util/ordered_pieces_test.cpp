// Pieces made on several threads come out in order, a bounded number at a
// time, and a failure on either side passes on with every thread ended.
#include "torvan_precommit/util/ordered_pieces.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using torvan_precommit::util::make_pieces_in_order;

struct Shape {
    std::size_t count;
    unsigned workers;
};

class PiecesInOrder : public testing::TestWithParam<Shape> {};

TEST_P(PiecesInOrder, ComeOutInOrderAndNeverRunAheadOfTheWindow) {
    const std::size_t count = GetParam().count;
    const unsigned workers = GetParam().workers;
    std::atomic<std::size_t> begun{0};
    std::atomic<std::size_t> handed{0};
    std::atomic<std::size_t> most_ahead{0};
    std::string all;
    make_pieces_in_order(
        count, workers,
        [&](std::size_t piece) {
            // begun is raised before handed is read, so the piece being made counts itself: with
            // nothing handed on yet, the first one sees 1 ahead.
            const std::size_t ahead = ++begun - handed.load();
            std::size_t seen = most_ahead.load();
            // A failed exchange reloads seen, so the loop stops as soon as another thread has
            // recorded an equal or larger lead.
            while (ahead > seen && !most_ahead.compare_exchange_weak(seen, ahead)) {
            }
            // Later pieces often finish first.
            std::this_thread::sleep_for(std::chrono::microseconds((count - piece) % 7 * 100));
            return std::to_string(piece) + ",";
        },
        [&](std::string_view text) {
            // all is a plain string with no lock, so this relies on pieces being handed on one at
            // a time.
            all.append(text);
            ++handed;
        });
    std::string expected;
    for (std::size_t piece = 0; piece < count; ++piece) {
        expected += std::to_string(piece) + ",";
    }
    EXPECT_EQ(all, expected);
    // Zero workers count as one, and no more threads are expected than pieces: Shape{1, 8} gives 1
    // and a bound of 3, Shape{200, 15} gives 15 and 31.
    const std::size_t threads = std::min<std::size_t>(std::max(workers, 1u), count);
    // Two pieces a thread wait at most, and one more is being handed on.
    EXPECT_LE(most_ahead.load(), 2 * threads + 1);
}

INSTANTIATE_TEST_SUITE_P(Shapes, PiecesInOrder,
                         testing::Values(Shape{0, 4}, Shape{1, 8}, Shape{5, 0}, Shape{5, 1},
                                         Shape{40, 3}, Shape{200, 15}));

TEST(PiecesInOrderFailures, AFailureOfEitherSidePassesOnAndStopsTheRest) {
    for (const bool in_make : {true, false}) {
        std::atomic<std::size_t> made{0};
        std::string all;
        EXPECT_THROW(make_pieces_in_order(
                         1000, 4,
                         [&](std::size_t piece) {
                             if (in_make && piece == 10) {
                                 throw std::runtime_error("make");
                             }
                             ++made;
                             return std::string("x");
                         },
                         [&](std::string_view text) {
                             // A piece is one character, so size 10 means ten were handed on; the
                             // eleventh throws before it is appended.
                             if (!in_make && all.size() == 10) {
                                 throw std::runtime_error("out");
                             }
                             all.append(text);
                         }),
                     std::runtime_error)
            << in_make;
        // Either way pieces 0 to 9 at most get through: once making piece 10 fails, nothing after
        // it can follow in order.
        EXPECT_LE(all.size(), 10u);
        // The bound leaves room for pieces already under way on the other threads when the failure
        // comes.
        EXPECT_LT(made.load(), 100u) << "the rest went on after the failure";
    }
}

}  // namespace
