#pragma once
// One visitor from several lambdas, for std::visit over a variant.

namespace tolvane {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace tolvane
