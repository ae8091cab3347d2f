#ifndef MORVANE_APP_DIRECTORY_OUTLINE_H
#define MORVANE_APP_DIRECTORY_OUTLINE_H

#include <QFileSystemModel>
#include <QTreeView>

// The directory tree of one volume. It exposes its selected directory as a
// full path (the tree's directory, never empty), and moves the process's
// current directory with every selection.
class DirectoryOutline : public QTreeView {
  Q_OBJECT
 public:
  explicit DirectoryOutline(QWidget* parent = nullptr);

  // Takes `directory` (an existing absolute path) as the tree's directory
  // without changing the current directory, roots the tree at `volume`, and
  // reports a change.
  void open(const QString& volume, const QString& directory);

  // The tree's directory: an absolute path, keeping its case, with no
  // trailing "/" except for the root.
  const QString& directory() const { return directory_; }
  // The mount point last set as the tree's volume.
  const QString& drive() const { return drive_; }

  // Moves the tree to another volume. When `volume` is the one last set,
  // nothing happens. Otherwise it is recorded as the tree's volume first;
  // then its mount point becomes the current directory and the tree's
  // directory, the tree is rebuilt and a change reported.
  // Throws IoError when the mount point cannot be entered; the tree keeps its
  // directory and the new volume stays recorded.
  void setDrive(const QString& volume);

  // Selects `directory` (an absolute path under the tree's volume): it becomes
  // the current directory and the tree's directory, and a change is reported.
  // Throws IoError when it cannot be entered; the tree then shows its
  // directory as before.
  void selectDirectory(const QString& directory);

 signals:
  void change();
  // The user moved the selection to `directory`; the owner passes it on to
  // selectDirectory, where an error can reach the window's error display.
  void picked(const QString& directory);

 protected:
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void showDirectory(const QString& directory);

  QFileSystemModel model_;
  QString drive_;
  QString directory_;
  bool settingProgrammatically_ = false;
  bool revealPending_ = false;  // keep directory_ in view until the user acts
};

#endif
