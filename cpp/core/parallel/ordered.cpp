/*
 * Counts the live BlockDepthGuard objects per thread; each sets nested_ before counting itself, so
 * the outermost one gets false.
 */
#include "core/parallel/ordered.hpp"

namespace korvalin::core::parallel_detail {
namespace {
thread_local std::size_t t_block_depth = 0;
}  // namespace

BlockDepthGuard::BlockDepthGuard() noexcept : nested_(t_block_depth > 0) { ++t_block_depth; }

BlockDepthGuard::~BlockDepthGuard() { --t_block_depth; }

std::size_t block_depth() noexcept { return t_block_depth; }

}  // namespace korvalin::core::parallel_detail
