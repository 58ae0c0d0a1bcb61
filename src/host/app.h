#pragma once
// What the native side needs of whichever host runs the page: the window shell in the app,
// the page test host in browser tests, a fake in unit tests. Commands, the quit handshake,
// the door and the voice engines talk to the page only through this.
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace vantrel {

using json = nlohmann::ordered_json;

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an event to the page's listeners. False when it could not be sent (no page).
  virtual bool emit(std::string_view event, const json& payload) = 0;
  // Evaluates a script in the main window's top frame. False when there is no page.
  virtual bool eval_in_page(const std::string& script) = 0;
  // Runs `fn` on the host's main thread (the event loop), soon; callable from any thread.
  virtual void post_to_main(std::function<void()> fn) = 0;
  // Ends the process with `code` after the host's own clean-up. Callable from any thread.
  virtual void exit_application(int code) = 0;
  // Shows, unminimizes and focuses the window "main", in that order, each failure ignored.
  // False when there is no usable main window.
  virtual bool restore_main_window() = 0;
  // The native handle of the window "main" (a GtkWindow*) for owning dialogs; null when none.
  virtual void* main_window_handle() = 0;

  // Managed state: one object per type for the life of the process. The first registration
  // wins; a later one of the same type is dropped (and answers false).
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::lock_guard<std::mutex> lock(states_mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::move(state)).second;
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard<std::mutex> lock(states_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex states_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace vantrel
