// The status line of a folder walk: the folder being searched, rewritten in
// place on the terminal. It shows only when standard error is a terminal, so
// that redirected output and logs never collect it.
#ifndef TOOLS_COLLECTION_WALK_STATUS_H_
#define TOOLS_COLLECTION_WALK_STATUS_H_

#include <string_view>

class WalkStatus {
 public:
  // Decides once whether standard error is a terminal.
  WalkStatus();

  // Shows `text` with its control bytes made '?', so that a folder name
  // cannot drive the terminal. Nothing happens off a terminal.
  void show(std::string_view text);
  // Erases the status line, if one is shown, before a result line is
  // printed or the program ends.
  void clear();

 private:
  bool terminal_;
  bool shown_ = false;
};

#endif  // TOOLS_COLLECTION_WALK_STATUS_H_
