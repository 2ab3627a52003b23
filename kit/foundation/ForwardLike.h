#pragma once
// A part of an owner passed on as the owner was handed over: moved out of an
// owner nobody reads afterwards (an rvalue), read from any other. What
// C++23's std::forward_like does, which g++ 12 lacks.
//
//   template <class Message> nlohmann::json encode(Message&& m) {
//       value["result"] = forwardLike<Message>(m.result);   // a copy or a move
//   }
#include <type_traits>
#include <utility>

namespace tolvane {

template <class Owner, class Part>
constexpr decltype(auto) forwardLike(Part& part) {
    if constexpr (std::is_lvalue_reference_v<Owner>)
        return std::as_const(part);
    else
        return std::move(part);
}

}  // namespace tolvane
