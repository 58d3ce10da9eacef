/*
 * Turns a parcel's stage into the text shown for it and ends a parcel exactly once. The stage is
 * atomic, while the two strings that go with it, result and failure, are read and written under
 * the delivery's own mutex.
 */
#include "files/parcels/delivery.h"

#include "core/locale.h"
#include "files/parcels/sink.h"

namespace ferrow {

std::string_view stageKey(parcelStage s) {
  switch (s) {
    case parcelStage::queued:
      return N_("排队中");
    case parcelStage::awaiting:
      return N_("等待接收");
    case parcelStage::sending:
      return N_("发送");
    case parcelStage::sent:
      return N_("已发送，等待校验");
    case parcelStage::receiving:
      return N_("接收");
    case parcelStage::delivered:
      return N_("已送达");
    case parcelStage::saved:
      return N_("已保存");
    case parcelStage::declined:
      return N_("已拒绝");
    case parcelStage::cancelled:
      return N_("已取消");
    case parcelStage::failed:
      return N_("传输失败");
    case parcelStage::unconfirmed:
      return N_("结果待确认");
  }
  return "";
}

// A stored failure text shows in the failed stage alone; with any other stage it stays hidden,
// even when set.
std::string delivery::state() const {
  parcelStage now = stage.load();
  if (now == parcelStage::failed) {
    std::lock_guard lock(resultMu_);
    if (!failure_.empty()) return failure_;
  }
  return tr(stageKey(now));
}

void delivery::setFailure(std::string why) {
  std::lock_guard lock(resultMu_);
  failure_ = std::move(why);
}

std::string delivery::result() const {
  std::lock_guard lock(resultMu_);
  return result_;
}

void delivery::setResult(std::string path) {
  std::lock_guard lock(resultMu_);
  result_ = std::move(path);
}

void finish(delivery* d, parcelStage final) {
  if (!d || d->finished.load()) return;
  // The stage goes first, so whoever sees `finished` reads the final stage; closing `over` last
  // wakes the waiters to a complete state.
  d->stage = final;
  d->finished = true;
  d->over.close();
}

}  // namespace ferrow
