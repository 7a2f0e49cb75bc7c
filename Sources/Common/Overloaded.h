#pragma once
// One visitor made of several lambdas, for choosing by the case of a variant:
//
//     std::visit(Common::Overloaded{
//                    [](const Stop& stop) { ... },
//                    [](const Quit& quit) { ... },
//                },
//                value);
//
// A case that no lambda takes does not build, so a new case cannot be
// forgotten where the code chooses by case.

namespace Common {

template <class... Functions>
struct Overloaded : Functions... {
    using Functions::operator()...;
};

template <class... Functions>
Overloaded(Functions...) -> Overloaded<Functions...>;

} // namespace Common
