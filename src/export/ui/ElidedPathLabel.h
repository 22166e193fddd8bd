#pragma once

#include <QLabel>
#include <QString>

namespace tsln {

// A path shown in one line as plain text, elided in the middle to the width it gets, the whole
// path in its tooltip.
class ElidedPathLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedPathLabel(QWidget* parent = nullptr);

    void setPath(const QString& path);
    const QString& path() const { return fullPath; }

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString fullPath;
};

} // namespace tsln
