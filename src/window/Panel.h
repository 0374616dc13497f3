#pragma once
// A panel with a caption, like the clock at the window's bottom right. A screen reader reads its
// caption as text even when the panel carries a name of its own, which Qt's label does not allow.
#include <QLabel>

namespace vigla {

class TPanel : public QLabel
{
    Q_OBJECT

public:
    explicit TPanel(QWidget* parent = nullptr);
};

} // namespace vigla
