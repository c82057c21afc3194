// SPDX-License-Identifier: GPL-3.0-or-later
// The page and button targeted until the user types others.
#pragma once

namespace target_defaults {

inline constexpr char kUrl[] = "https://www.haiweimall.example/product/10086726905036.html";
inline constexpr char kSelector[] = "#pro-operation > a.product-button02";

}  // namespace target_defaults
