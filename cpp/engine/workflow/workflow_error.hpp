#pragma once
// The errors of workflow graphs: refusals while a graph is built, and the
// failures of compiling, running and reading the results of one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/diagnostic/code.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace korvalin::engine::workflow {

// A refused building step; the graph is left as it was.
struct WorkflowBuildError {
    enum class Kind : std::uint8_t { EmptyName, DuplicateInput, DuplicateOutput, ForeignNode };

    Kind kind = Kind::EmptyName;
    std::string name;  // DuplicateInput, DuplicateOutput

    static WorkflowBuildError empty_name() { return {Kind::EmptyName, {}}; }
    static WorkflowBuildError duplicate_input(std::string_view name) {
        return {Kind::DuplicateInput, std::string(name)};
    }
    static WorkflowBuildError duplicate_output(std::string_view name) {
        return {Kind::DuplicateOutput, std::string(name)};
    }
    static WorkflowBuildError foreign_node() { return {Kind::ForeignNode, {}}; }

    // "workflow names must not be empty", "duplicate workflow input: {}",
    // "duplicate workflow output: {}", "node belongs to another workflow".
    std::string message() const;
    // E6101 with the message.
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(const WorkflowBuildError&, const WorkflowBuildError&) = default;
};

// A failure of compiling (the first four kinds), running, or reading results.
struct WorkflowError {
    enum class Kind : std::uint8_t {
        NoOutputs,
        MissingDependency,
        DependencyType,
        Cycle,
        MissingInput,
        InputType,
        Cancelled,
        MemoryEstimate,
        Operation,
        TypeMismatch,
        ResultType,
        ResultUnavailable,
    };

    Kind kind = Kind::NoOutputs;
    std::size_t node = 0;         // MissingDependency, DependencyType
    std::size_t dependency = 0;   // MissingDependency
    std::uint64_t estimated = 0;  // MemoryEstimate
    std::uint64_t limit = 0;      // MemoryEstimate
    // The input, operation or output name (MissingInput, InputType, Operation,
    // ResultType, ResultUnavailable).
    std::string name;
    // The expected type name (InputType, TypeMismatch) or the operation's
    // message (Operation).
    std::string detail;

    static WorkflowError no_outputs() { return of(Kind::NoOutputs); }
    static WorkflowError missing_dependency(std::size_t node, std::size_t dependency) {
        WorkflowError e = of(Kind::MissingDependency);
        e.node = node;
        e.dependency = dependency;
        return e;
    }
    static WorkflowError dependency_type(std::size_t node) {
        WorkflowError e = of(Kind::DependencyType);
        e.node = node;
        return e;
    }
    static WorkflowError cycle() { return of(Kind::Cycle); }
    static WorkflowError missing_input(std::string_view name) { return of(Kind::MissingInput, name); }
    static WorkflowError input_type(std::string_view name, std::string_view expected) {
        return of(Kind::InputType, name, std::string(expected));
    }
    static WorkflowError cancelled() { return of(Kind::Cancelled); }
    static WorkflowError memory_estimate(std::uint64_t estimated, std::uint64_t limit) {
        WorkflowError e = of(Kind::MemoryEstimate);
        e.estimated = estimated;
        e.limit = limit;
        return e;
    }
    static WorkflowError operation(std::string_view operation_name, std::string message) {
        return of(Kind::Operation, operation_name, std::move(message));
    }
    static WorkflowError type_mismatch(std::string_view expected) {
        return of(Kind::TypeMismatch, {}, std::string(expected));
    }
    static WorkflowError result_type(std::string_view output) { return of(Kind::ResultType, output); }
    static WorkflowError result_unavailable(std::string_view output) { return of(Kind::ResultUnavailable, output); }

    // The variant's text; names shown "quoted" are in double quotes with
    // quotes, backslashes and control characters escaped.
    std::string message() const;
    // E1904 (Cancelled), E7001 (MemoryEstimate), E6101 otherwise; the message
    // as explicit text.
    core::Code code() const noexcept;
    core::Diagnostic to_diagnostic() const;

    friend bool operator==(const WorkflowError&, const WorkflowError&) = default;

private:
    static WorkflowError of(Kind kind, std::string_view name = {}, std::string detail = {}) {
        WorkflowError e;
        e.kind = kind;
        e.name = std::string(name);
        e.detail = std::move(detail);
        return e;
    }
};

}  // namespace korvalin::engine::workflow
