/*
 * Shows one volume's directories as a tree and keeps the selection in step with directory_. A
 * user's move in the tree only emits picked; directory_ itself changes in open, setDrive and
 * selectDirectory, which then call showDirectory and emit change. Since the model loads in the
 * background, showDirectory runs again as directories arrive, until a mouse press, key or wheel
 * turn clears revealPending_.
 */
#include "directory_outline.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

#include "platform/current_directory.h"

DirectoryOutline::DirectoryOutline(QWidget* parent) : QTreeView(parent) {
  model_.setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  model_.setReadOnly(true);
  setModel(&model_);
  for (int column = 1; column < model_.columnCount(); ++column) hideColumn(column);
  header()->hide();
  setSelectionMode(QAbstractItemView::SingleSelection);
  setUniformRowHeights(true);
  // The model reads directories in the background; the tree's directory can
  // only be shown once the directories above it have been read.
  // It also sorts each directory some time after reading it, which moves
  // rows; until the user takes over, keep the tree's directory in view.
  connect(&model_, &QFileSystemModel::directoryLoaded, this, [this](const QString& path) {
    if (revealPending_ && directory_.startsWith(path)) showDirectory(directory_);
  });
  connect(&model_, &QFileSystemModel::layoutChanged, this, [this] {
    if (revealPending_) scrollTo(currentIndex(), PositionAtCenter);
  });
}

void DirectoryOutline::open(const QString& volume, const QString& directory) {
  drive_ = volume;
  directory_ = directory;
  showDirectory(directory);
  emit change();
}

void DirectoryOutline::setDrive(const QString& volume) {
  if (volume == drive_) return;
  drive_ = volume;
  morvane::platform::SetCurrentDirectory(volume.toStdString());
  directory_ = volume;
  showDirectory(volume);
  emit change();
}

void DirectoryOutline::selectDirectory(const QString& directory) {
  try {
    morvane::platform::SetCurrentDirectory(directory.toStdString());
  } catch (...) {
    // The user's move may already have shifted the highlight, so it is put back on directory_
    // before the error goes on to the caller.
    showDirectory(directory_);
    throw;
  }
  directory_ = directory;
  showDirectory(directory);
  emit change();
}

void DirectoryOutline::showDirectory(const QString& directory) {
  // setCurrentIndex calls currentChanged at once; this flag keeps that from being reported as the
  // user's pick.
  settingProgrammatically_ = true;
  revealPending_ = true;
  model_.setRootPath(drive_);
  setRootIndex(model_.index(drive_));
  QModelIndex index = model_.index(directory);
  // The root has no row of its own to select: with drive_ and directory both "/", the selection is
  // cleared instead.
  if (index.isValid() && index != rootIndex()) {
    for (QModelIndex above = index.parent(); above.isValid(); above = above.parent())
      expand(above);
    setCurrentIndex(index);
    scrollTo(index, PositionAtCenter);
  } else {
    clearSelection();
  }
  settingProgrammatically_ = false;
}

void DirectoryOutline::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTreeView::currentChanged(current, previous);
  if (settingProgrammatically_ || !current.isValid()) return;
  QString path = model_.filePath(current);
  if (path != directory_) emit picked(path);
}

void DirectoryOutline::mousePressEvent(QMouseEvent* event) {
  // Cleared before the base handler, which may select a row and so lead to selectDirectory;
  // showDirectory then sets the flag again, and clearing it afterwards would cancel that reveal.
  revealPending_ = false;
  QTreeView::mousePressEvent(event);
}

void DirectoryOutline::keyPressEvent(QKeyEvent* event) {
  revealPending_ = false;
  QTreeView::keyPressEvent(event);
}

void DirectoryOutline::wheelEvent(QWheelEvent* event) {
  revealPending_ = false;
  QTreeView::wheelEvent(event);
}
