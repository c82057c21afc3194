// The page and the button the tool targets until the user types others: the engine falls back to
// them and the form shows them at start.
#pragma once

namespace target_defaults {

inline constexpr char kUrl[] = "https://www.haiweimall.example/product/10086726905036.html";
inline constexpr char kSelector[] = "#pro-operation > a.product-button02";

}  // namespace target_defaults
