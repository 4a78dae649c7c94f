#pragma once
// Helpers of the query tests: compiling with a failure message instead of a
// crash, the canonical text of a compiled text, small in-memory structures,
// and running a check on a thread with a small stack.

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/chunk/chunk_builder.hpp"
#include "core/structure/structure.hpp"
#include "core/structure/structure_data.hpp"
#include "query/execution/query.hpp"
#include "query/language/print.hpp"

namespace korvalin::query::testing {

inline Query compiled(std::string_view text) {
    auto query = Query::compile(text);
    if (!query) {
        ADD_FAILURE() << "'" << text << "' did not compile: " << query.error().primary().to_string();
        return Query("all", Expr(), {});
    }
    return std::move(*query);
}

inline std::string canonical(std::string_view text) { return to_text(compiled(text).tree()); }

// The one error of a text that must not compile.
inline core::Diagnostic failure(std::string_view text) {
    auto query = Query::compile(text);
    if (query) {
        ADD_FAILURE() << "'" << text << "' compiled to " << to_text(query->tree());
        return core::Diagnostic(core::Code::error(1));
    }
    EXPECT_EQ(query.error().diagnostics.size(), 1u);
    return query.error().primary();
}

// The codes of a list of findings, as "E4001" / "W4002" words.
inline std::vector<std::string> codes(const std::vector<core::Diagnostic>& findings) {
    std::vector<std::string> out;
    for (const auto& d : findings) {
        std::string code(1, d.code.is_error() ? 'E' : 'W');
        code.append(std::to_string(d.code.number));
        out.push_back(std::move(code));
    }
    return out;
}

struct ResidueFixture {
    std::string name;
    std::vector<std::string> atoms;
};
struct ChainFixture {
    std::string label;
    std::string auth;  // empty: none
    std::vector<ResidueFixture> residues;
};

// One model (numbered `model_numbers[0]`, further model rows share nothing)
// holding the chains; `coordinate_models` blocks of positions (one shared
// block when 1).
inline core::Structure structure_of(const std::vector<ChainFixture>& chains,
                                    const std::vector<std::int32_t>& model_numbers = {1},
                                    std::size_t coordinate_models = 1) {
    core::StructureData data;
    auto id = [&data](std::string_view text) { return *data.symbols.intern(text); };
    core::ChunkBuilder builder;
    std::uint32_t atom = 0;
    std::uint32_t residue = 0;
    for (const ChainFixture& chain : chains) {
        const std::uint32_t first_residue = residue;
        for (const ResidueFixture& fixture : chain.residues) {
            core::ResidueRecord record;
            record.name = id(fixture.name);
            record.number = static_cast<std::int32_t>(residue) + 1;
            (void)data.topology.residues.push(record, atom, atom + static_cast<std::uint32_t>(fixture.atoms.size()));
            for (const std::string& name : fixture.atoms) {
                core::AtomRecord a;
                a.name = id(name);
                a.residue = core::ResidueIndex(residue);
                a.position = core::Vec3f{static_cast<float>(atom), 0.0f, 0.0f};
                builder.push(a);
                ++atom;
            }
            ++residue;
        }
        core::ChainRecord record;
        record.label = id(chain.label);
        record.auth_label = chain.auth.empty() ? core::NO_SYMBOL : id(chain.auth);
        (void)data.topology.chains.push(record, first_residue, residue);
    }
    for (std::size_t m = 0; m < model_numbers.size(); ++m) {
        const auto n = static_cast<std::uint32_t>(m == 0 ? chains.size() : 0);
        const auto first = static_cast<std::uint32_t>(m == 0 ? 0 : chains.size());
        (void)data.topology.models.push(model_numbers[m], first, first + n);
    }
    core::BuiltChunks built = std::move(builder).finish();
    data.chunks = core::SharedVec<core::AtomChunk>(std::move(built.chunks));
    if (coordinate_models == 1) {
        data.coordinates = core::CoordinateStore::shared(std::move(built.coordinates));
    } else {
        std::vector<core::CoordinateBlock> blocks(coordinate_models, built.coordinates);
        data.coordinates = core::CoordinateStore::per_model(std::move(blocks));
    }
    return core::Structure(std::move(data));
}

// Runs `body` on a thread with a 256 KiB stack, so that recursion as deep as
// a large tree would overflow it.
inline void on_small_stack(const std::function<void()>& body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

}  // namespace korvalin::query::testing
