#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>
#include <limits>
#include <map>
#include <mutex>
#include <string>

#include "core/parallel/shared_pool.hpp"
#include "core/parallel/watch.hpp"
#include "spatial/cross/cross_pair.hpp"
#include "spatial/model/caller_share.hpp"
#include "spatial/model/backend_names.hpp"
#include "spatial/model/columns.hpp"
#include "spatial/model/types.hpp"

namespace korvalin::spatial {
namespace {

// Steps shared by the calling thread and pool jobs, with one shared index
// or one stretch of indices per task: every index runs once and has run
// when the step returns, whatever the task count; a throwing index makes
// the step report failure while the others still run. Many short steps
// back to back leave jobs that start after their step has returned and
// whose state on the calling thread's stack is gone: they must find the
// indices taken and touch nothing else.
TEST(ShareWithCaller, EveryIndexOnceBeforeTheStepReturns) {
    core::SharedPool* pool = core::SharedPool::global().get();
    auto check = [&](const char* name, auto share) {
        for (const std::size_t tasks : {std::size_t{1}, std::size_t{2}, std::size_t{4}, std::size_t{16}}) {
            for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{257}}) {
                std::vector<int> runs(count, 0);
                EXPECT_TRUE(share(pool, tasks, count, [&](std::size_t i) { ++runs[i]; }));
                EXPECT_EQ(runs, std::vector<int>(count, 1))
                    << name << ", " << tasks << " tasks, " << count << " indices";
            }
            std::vector<std::atomic<int>> ran(64);
            EXPECT_FALSE(share(pool, tasks, ran.size(), [&](std::size_t i) {
                ran[i].fetch_add(1);
                if (i == 5) throw std::runtime_error("index 5");
            }));
            for (std::size_t i = 0; i < ran.size(); ++i) {
                EXPECT_EQ(ran[i].load(), 1) << name << ", " << tasks << " tasks, index " << i;
            }
        }
        for (int step = 0; step < 2000; ++step) {
            std::atomic<std::size_t> local{0};
            ASSERT_TRUE(share(pool, 4, 2, [&](std::size_t i) { local.fetch_add(i + 1); }));
            ASSERT_EQ(local.load(), 3u) << name << ", step " << step;
        }
    };
    check("one index", [](auto... a) { return share_with_caller(a...); });
    check("stretches", [](auto... a) { return share_stretches_with_caller(a...); });
}

// With stretches a thread runs its own stretch in ascending order, then
// the others' in turn from the next one on: the indices it runs ascend,
// but for at most one step back from the last stretch to the first.
TEST(ShareWithCaller, StretchesRunInAscendingOrderOnEachThread) {
    core::SharedPool* pool = core::SharedPool::global().get();
    for (const std::size_t tasks : {std::size_t{2}, std::size_t{4}, std::size_t{7}}) {
        for (int step = 0; step < 50; ++step) {
            std::vector<std::thread::id> by(300);
            std::vector<std::size_t> order;
            std::mutex lock;
            ASSERT_TRUE(share_stretches_with_caller(pool, tasks, by.size(), [&](std::size_t i) {
                std::lock_guard hold(lock);
                by[i] = std::this_thread::get_id();
                order.push_back(i);
            }));
            ASSERT_EQ(order.size(), by.size());
            std::map<std::thread::id, std::vector<std::size_t>> runs;
            for (const std::size_t i : order) runs[by[i]].push_back(i);
            for (const auto& [thread, indices] : runs) {
                std::size_t back = 0;
                for (std::size_t k = 1; k < indices.size(); ++k) back += indices[k] < indices[k - 1];
                EXPECT_LE(back, 1u) << tasks << " tasks, step " << step;
            }
        }
    }
}

// Under a crew the steps of the calling thread run as without one: every
// index once, before the step returns, on at most `tasks` threads (members
// beyond a step's seats stay out), whether the members are still there or
// have left during a pause longer than their idle limit (pool jobs then
// take their seats). A crew opened inside another is none.
TEST(StepCrew, StepsRunAsWithoutOne) {
    core::SharedPool* pool = core::SharedPool::global().get();
    ASSERT_TRUE(pool->has_workers());
    const StepCrew crew(pool, 8);
    const StepCrew inner(pool, 3);
    for (int step = 0; step < 200; ++step) {
        const std::size_t tasks = 2 + step % 3;
        std::vector<std::thread::id> by(97);
        std::vector<int> runs(by.size(), 0);
        auto body = [&](std::size_t i) {
            by[i] = std::this_thread::get_id();
            ++runs[i];
        };
        ASSERT_TRUE(step % 2 == 0 ? share_with_caller(pool, tasks, by.size(), body)
                                  : share_stretches_with_caller(pool, tasks, by.size(), body));
        ASSERT_EQ(runs, std::vector<int>(by.size(), 1)) << "step " << step;
        std::vector<std::thread::id> threads = by;
        std::sort(threads.begin(), threads.end());
        EXPECT_LE(std::unique(threads.begin(), threads.end()) - threads.begin(), static_cast<std::ptrdiff_t>(tasks))
            << "step " << step;
        if (step % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// A thread outside the pool that waits for a call stands in for the crew's
// members that have not come: it joins the step running when it starts,
// runs indices as a pool worker would (loops it starts run serially), and
// goes once no step comes; it does not join at all once every member serves.
TEST(StepCrew, ThreadOutsideThePoolStandsInForMissingMembers) {
    core::SharedPool* pool = core::SharedPool::global().get();
    ASSERT_TRUE(pool->has_workers());
    // Two members that never start: the steps spawn no pool jobs for them.
    share_detail::Crew crew(pool, 2);
    share_detail::Crew* const outer = std::exchange(share_detail::t_crew, &crew);
    std::atomic<bool> stood_in{false};
    std::atomic<bool> as_worker{false};
    std::thread guest;
    std::vector<int> runs(2, 0);
    const bool ok = share_with_caller(pool, 3, runs.size(), [&](std::size_t i) {
        ++runs[i];
        if (i == 0) {
            // The calling thread's own index: the guest starts while this step
            // runs and takes the other index.
            guest = std::thread([&] { crew.stand_in([] { return false; }); });
            for (int k = 0; k < 10000 && !stood_in.load(); ++k)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return;
        }
        as_worker.store(core::SharedPool::on_worker_thread());
        stood_in.store(true);
    });
    share_detail::t_crew = outer;
    guest.join();  // gone once no step came for the idle limit
    EXPECT_TRUE(ok);
    EXPECT_EQ(runs, std::vector<int>(2, 1));
    EXPECT_TRUE(stood_in.load());
    EXPECT_TRUE(as_worker.load());
    EXPECT_FALSE(core::SharedPool::on_worker_thread());

    // Every member serving: the stand-in returns without taking part.
    crew.seated.store(2);
    std::atomic<int> taken{0};
    crew.last = std::make_shared<share_detail::Step>(4);
    crew.last->run = [](void* target, std::size_t) { static_cast<std::atomic<int>*>(target)->fetch_add(1); };
    crew.last->target = &taken;
    crew.last->seats.store(2);
    crew.posted.fetch_add(1);
    std::thread([&] { crew.stand_in([] { return false; }); }).join();
    EXPECT_EQ(taken.load(), 0);
    crew.seated.store(1);  // one missing again: it takes the step's indices
    std::thread([&] { crew.stand_in([] { return false; }); }).join();
    EXPECT_EQ(taken.load(), 4);
}

// A member that finds a lower seat on its processor is sent to the next
// processor it may use that no seat was seen on (none when the seats hold
// them all), and the move leaves its affinity as it was.
TEST(StepCrew, CrowdedMemberMovesToAFreeProcessor) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    for (int c : {2, 5, 7, 9}) CPU_SET(c, &allowed);
    share_detail::Crew crew(nullptr, 2);
    EXPECT_EQ(crew.crowded(1), -1);  // no other seat seen yet
    crew.processor[0].store(5);      // the calling thread's seat
    crew.processor[1].store(5);
    crew.processor[2].store(7);
    EXPECT_EQ(crew.free_processor(5, allowed), 9);
    crew.processor[2].store(9);
    EXPECT_EQ(crew.free_processor(5, allowed), 7);
    crew.processor[1].store(2);
    crew.processor[2].store(7);
    EXPECT_EQ(crew.free_processor(5, allowed), 9);
    crew.processor[2].store(9);
    crew.processor[1].store(7);
    crew.processor[0].store(2);
    EXPECT_EQ(crew.free_processor(9, allowed), 5);
    crew.processor[1].store(5);
    crew.processor[2].store(7);  // every other allowed processor is a seat's
    EXPECT_EQ(crew.free_processor(9, allowed), -1);
    EXPECT_EQ(crew.free_processor(-1, allowed), -1);

    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    share_detail::Crew own(nullptr, 1);
    const int here = sched_getcpu();
    if (here < 0) GTEST_SKIP() << "the processor of a thread is not known here";
    // Held on its processor while seat 0 is noted there and seat 1 looks.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(here, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    own.processor[0].store(here);
    EXPECT_EQ(own.crowded(1), here);
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    const bool moved = own.move_off(here);
    EXPECT_EQ(moved, CPU_COUNT(&before) > 1);
    cpu_set_t after;
    ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
    EXPECT_TRUE(CPU_EQUAL(&after, &before));
}

// A job that holds its index far longer than the calling thread watches
// for: the step still returns only once that index has run. The calling
// thread keeps its own index until a job has taken the other one.
TEST(ShareWithCaller, WaitsForAJobThatOutlastsTheWatch) {
    core::SharedPool* pool = core::SharedPool::global().get();
    ASSERT_TRUE(pool->has_workers());
    for (int step = 0; step < 3; ++step) {
        std::atomic<bool> job_started{false};
        std::vector<std::atomic<bool>> done(2);
        ASSERT_TRUE(share_with_caller(pool, 2, done.size(), [&](std::size_t i) {
            if (core::SharedPool::on_worker_thread()) {
                job_started.store(true);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            } else {
                for (int k = 0; k < 10000 && !job_started.load(); ++k)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            done[i].store(true);
        }));
        EXPECT_TRUE(job_started.load()) << "step " << step;
        for (std::size_t i = 0; i < done.size(); ++i) EXPECT_TRUE(done[i].load()) << "step " << step << ", index " << i;
    }
    std::atomic<std::size_t> count{0};
    EXPECT_TRUE(core::watch_until_zero(count));
    count.store(1);
    EXPECT_FALSE(core::watch_until_zero(count));  // gives up, never waits for ever
}

TEST(BackendWords, AcceptedNames) {
    const std::pair<const char*, SpatialBackend> cases[] = {
        {"brute-force", SpatialBackend::BruteForce},
        {"brute_force", SpatialBackend::BruteForce},
        {"cell", SpatialBackend::CellList},
        {"cell-list", SpatialBackend::CellList},
        {"cell_list", SpatialBackend::CellList},
        {"kd-tree", SpatialBackend::KdTree},
        {"kd_tree", SpatialBackend::KdTree},
        {"neighbor-list", SpatialBackend::NeighborList},
        {"neighbor_list", SpatialBackend::NeighborList},
        {"auto", SpatialBackend::Auto},
    };
    for (const auto& [word, backend] : cases) {
        auto parsed = backend_from_str(word);
        ASSERT_TRUE(parsed) << word;
        EXPECT_EQ(*parsed, backend) << word;
    }
    EXPECT_EQ(backend_name(SpatialBackend::NeighborList), "neighbor-list");
    EXPECT_EQ(backend_debug_name(SpatialBackend::KdTree), "KdTree");
}

TEST(BackendWords, RejectedNamesKeepTheTextAsPassed) {
    for (const char* word : {"Auto", " auto", "", "kd_Tree", "KD-TREE", "cell-list ", "neighbour-list"}) {
        auto parsed = backend_from_str(word);
        ASSERT_FALSE(parsed) << word;
        EXPECT_EQ(parsed.error().value, word);
        EXPECT_EQ(parsed.error().expected, "brute-force, cell-list, kd-tree, neighbor-list, auto");
        const core::Diagnostic d = parsed.error().to_diagnostic();
        EXPECT_EQ(d.code, core::Code::error(6104));
        EXPECT_EQ(d.message(), "invalid policy value for backend: " + std::string(word) +
                                   " (expected brute-force, cell-list, kd-tree, neighbor-list, auto)");
    }
}

TEST(SpatialOptions, DefaultsPass) {
    const SpatialOptions options;
    EXPECT_TRUE(options.validate());
    EXPECT_EQ(options.brute_force_pair_limit, 250'000u);
    EXPECT_EQ(options.kd_target_minimum, 20'000u);
    EXPECT_EQ(options.kd_query_ratio, 8u);
    EXPECT_EQ(options.cell_grid.maximum_cell_count, 1'000'000u);
    EXPECT_EQ(options.kd_periodic.maximum_image_count, 4096u);
    EXPECT_EQ(options.backend, SpatialBackend::Auto);
}

TEST(SpatialOptions, EachRuleNamesItsOption) {
    struct Case {
        void (*change)(SpatialOptions&);
        const char* name;  // nullptr: passes
    };
    const Case cases[] = {
        {[](SpatialOptions& o) { o.brute_force_pair_limit = 0; }, "brute_force_pair_limit"},
        {[](SpatialOptions& o) { o.kd_query_ratio = 0; }, "kd_query_ratio"},
        {[](SpatialOptions& o) { o.neighbor_skin.cutoff_ratio = std::numeric_limits<float>::quiet_NaN(); },
         "neighbor_skin.cutoff_ratio"},
        {[](SpatialOptions& o) { o.neighbor_skin.cutoff_ratio = std::numeric_limits<float>::infinity(); },
         "neighbor_skin.cutoff_ratio"},
        {[](SpatialOptions& o) { o.neighbor_skin.minimum = -0.0f; }, nullptr},
        {[](SpatialOptions& o) { o.neighbor_skin.minimum = -1e-30f; }, "neighbor_skin.minimum"},
        {[](SpatialOptions& o) { o.cell_grid.maximum_cell_count = 0; }, "cell_grid.maximum_cell_count"},
        {[](SpatialOptions& o) { o.cell_grid.edge_growth_factor = 1.0f; }, "cell_grid.edge_growth_factor"},
        {[](SpatialOptions& o) { o.cell_grid.edge_growth_factor = 1.0000001f; }, nullptr},
        {[](SpatialOptions& o) { o.cell_grid.edge_growth_factor = std::numeric_limits<float>::infinity(); },
         "cell_grid.edge_growth_factor"},
        {[](SpatialOptions& o) { o.kd_periodic.maximum_image_count = 0; }, "kd_periodic.maximum_image_count"},
        // The earlier check wins.
        {[](SpatialOptions& o) {
             o.kd_target_minimum = 0;
             o.kd_periodic.maximum_image_count = 0;
         },
         "kd_target_minimum"},
    };
    for (const Case& c : cases) {
        SpatialOptions options;
        c.change(options);
        auto checked = options.validate();
        if (!c.name) {
            EXPECT_TRUE(checked);
            continue;
        }
        ASSERT_FALSE(checked) << c.name;
        EXPECT_EQ(checked.error().kind, SpatialError::Kind::InvalidOption);
        EXPECT_EQ(checked.error().message(), std::string("invalid spatial option: ") + c.name);
    }
}

TEST(SpatialOptions, NeighborSkin) {
    SpatialOptions options;
    EXPECT_EQ(*neighbor_skin(options, 10.0f), 2.0f);  // 10 x 0.2 beats the 0.5 minimum
    EXPECT_EQ(*neighbor_skin(options, 1.0f), 0.5f);
    options.neighbor_skin.cutoff_ratio = 1e30f;
    auto skin = neighbor_skin(options, 1e30f);
    ASSERT_FALSE(skin);
    EXPECT_EQ(skin.error(), SpatialError::invalid_option(SpatialOption::NeighborSkinCutoffRatio));
}

TEST(SpatialError, MessagesCodesAndContext) {
    struct Case {
        SpatialError error;
        std::uint16_t code;
        std::string message;
        std::vector<core::ContextItem> context;
    };
    const core::MemoryBudgetError memory = core::MemoryBudgetError::exceeded(100, 7);
    const Case cases[] = {
        {SpatialError::memory_budget_exceeded(memory),
         7001,
         memory.message(),
         {{"execution_memory", memory.message()}}},
        {SpatialError::cancelled(), 1904, "spatial operation cancelled", {{"spatial_operation", "cancelled"}}},
        // The causes that share E4002 or E6009 with others carry their own remedy.
        {SpatialError::invalid_cutoff(),
         4002,
         "cutoff must be finite and non-negative",
         {{"remedy", "pass a cutoff that is a finite distance of zero or more ångström"}}},
        {SpatialError::atom_out_of_bounds(4294967295u),
         6009,
         "atom 4294967295 is outside the coordinate array",
         {{"atom", "4294967295"}, {"remedy", "pass atom indices below the number of positions, counted from 0"}}},
        {SpatialError::degenerate_cell(), 5004, "unit cell is degenerate or non-finite", {}},
        {SpatialError::skin_exceeded(), 9001, "positions moved beyond the neighbour-list displacement skin", {}},
        {SpatialError::invalid_option(SpatialOption::UnresolvedBackend),
         4002,
         "invalid spatial option: unresolved_backend",
         {{"spatial_option", "unresolved_backend"},
          {"remedy", "give the named option a positive value; the defaults are valid"}}},
        {SpatialError::periodic_image_limit(5000, 4096),
         4002,
         "periodic k-d query requires 5000 images but the configured limit is 4096",
         {{"required_periodic_images", "5000"},
          {"maximum_periodic_images", "4096"},
          {"remedy",
           "lower the cutoff, or raise the image limit of the execution context deliberately "
           "(ExecutionContext(image_limit=...))"}}},
        {SpatialError::numeric_range(),
         4002,
         "a derived spatial value exceeds its representable numeric range",
         {{"spatial_numeric_range", "exceeded"},
          {"remedy",
           "lower the cutoff or check the coordinates for absurd magnitudes; the cell or image counts they imply "
           "cannot be represented"}}},
        {SpatialError::worker_panicked(),
         4002,
         "a spatial worker thread panicked",
         {{"spatial_worker", "panicked"}, {"remedy", "report this as a korvalin bug with the input that produced it"}}},
        {SpatialError::non_finite_coordinate(7), 5101, "atom 7 has a non-finite coordinate", {{"atom", "7"}}},
        {SpatialError::non_finite_coordinate(0, "second"),
         5101,
         "atom 0 has a non-finite coordinate",
         {{"atom", "0"}, {"points", "second"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.message(), c.message);
        const core::Diagnostic from = c.error.to_diagnostic();
        EXPECT_EQ(from.code, core::Code::error(c.code)) << c.message;
        EXPECT_EQ(from.explicit_message, c.message);
        EXPECT_EQ(from.context, c.context) << c.message;
        EXPECT_FALSE(from.span);
        const core::Diagnostic bare = c.error.into_diagnostic();
        EXPECT_EQ(bare.code, from.code);
        EXPECT_FALSE(bare.explicit_message);
        EXPECT_EQ(bare.context, c.context);
        EXPECT_EQ(bare.severity, from.severity);
    }
}

TEST(SpatialError, SeveritiesComeFromTheRegistry) {
    EXPECT_EQ(SpatialError::atom_out_of_bounds(1).to_diagnostic().severity, core::Severity::Invalidating);
    EXPECT_EQ(SpatialError::degenerate_cell().to_diagnostic().severity, core::Severity::Invalidating);
    EXPECT_EQ(SpatialError::cancelled().to_diagnostic().severity, core::Severity::Breaking);
    EXPECT_EQ(SpatialError::skin_exceeded().to_diagnostic().severity, core::Severity::Breaking);
    // Without an explicit message the registry title of the code is shown.
    EXPECT_EQ(SpatialError::atom_out_of_bounds(4294967295u).into_diagnostic().message(),
              "an atom selected for editing does not exist");
    EXPECT_EQ(SpatialError::atom_out_of_bounds(3).to_diagnostic().to_string(),
              "error[KORVALIN-E6009]: atom 3 is outside the coordinate array");
}

TEST(PairColumns, FromCross) {
    EXPECT_EQ(PairColumns::from_cross({}), PairColumns{});
    const CrossPair pairs[] = {{3, 1, 4.0f}, {0, 7, 2.0f}, {5, 5, 0.0f}};
    const PairColumns columns = PairColumns::from_cross(pairs);
    EXPECT_EQ(columns.first, (std::vector<std::uint32_t>{3, 0, 5}));
    EXPECT_EQ(columns.second, (std::vector<std::uint32_t>{1, 7, 5}));
    EXPECT_EQ(columns.distance, (std::vector<float>{2.0f, std::sqrt(2.0f), 0.0f}));
}

}  // namespace
}  // namespace korvalin::spatial
