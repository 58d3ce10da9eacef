#pragma once
// Test support: an alert shown as the desktop shows it, checked for clipped or broken texts and a
// width a screen shows comfortably, and answered with its default button.
#include <QDialog>
#include <QPushButton>

#include <gtest/gtest.h>

#include "core/locale.h"
#include "platform/qt/dialogs.h"
#include "shell/dialog_driver.h"

namespace ferrow {

inline void expectAlertFits(const alertRequest& r) {
  const std::string code(languages[static_cast<std::size_t>(currentLanguage())].code);
  auto check = onModal([&](QDialog* d) {
    for (const auto& fault : clippedTexts(d)) ADD_FAILURE() << code << " \"" << r.title << "\": " << fault;
    EXPECT_LE(d->width(), 760) << code << " " << r.title;
    for (auto* b : d->findChildren<QPushButton*>())
      if (b->isDefault()) b->click();
  });
  alertDialog(r);
  EXPECT_TRUE(check.fired()) << r.title;
}

}  // namespace ferrow
