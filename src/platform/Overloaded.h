#pragma once

namespace nuvaro::platform {

// One visitor from several lambdas, for std::visit over a variant: each
// case of the variant goes to the lambda that takes it.
//     std::visit(Overloaded{[](const A&) {...}, [](const B&) {...}}, value);
template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};
template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

} // namespace nuvaro::platform
