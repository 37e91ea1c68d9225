// The two agent API routes around the maker's embedding service: the plain forward of an
// agent's vector request under the user's login, and the build that lists the materials whose
// vector is missing or stale, has the service compute their vectors and stores them.
#pragma once

#include <chrono>
#include <string_view>

#include "agent_api/agent_api_types.h"
#include "agent_api/routes.h"
#include "bridge/agent_context_handle.h"

namespace kanvo::material_search {

// The whole service request, answer included, for each base URL tried.
inline constexpr std::chrono::milliseconds kEmbeddingRequestTimeout{60'000};

// The answer body is read into memory before it is parsed; a longer one counts as unreadable.
inline constexpr std::size_t kMaxEmbeddingAnswerBytes = 256u << 20;

// POST /sucai/embeddings: the body (any JSON value) goes on in compact form to each base URL of
// the context in turn; the first HTTP answer comes back with its status, whatever it is.
agent_api::JsonAnswer forward_sucai_embeddings_from_agent_api(
    const AgentContextHandle& context, std::string_view body,
    std::chrono::milliseconds timeout = kEmbeddingRequestTimeout);

// POST /sucai/embeddings/build: body empty or {library_id, collection_id, limit}.
agent_api::JsonAnswer build_sucai_embeddings_from_agent_api(
    const AgentContextHandle& context, std::string_view body,
    std::chrono::milliseconds timeout = kEmbeddingRequestTimeout);

// Fills the two embedding rows of the route table.
void register_sucai_embedding_routes(agent_api::AgentApiRoutes& routes,
                                     std::chrono::milliseconds timeout = kEmbeddingRequestTimeout);

}  // namespace kanvo::material_search
