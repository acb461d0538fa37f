#ifndef KRV_WIDGETS_EDITSTRING_H
#define KRV_WIDGETS_EDITSTRING_H

// A line edit for any variable through its text representation.
//
// EditString.cpp holds the frame shared by every HMI widget (construction, binding accessors, the guards of
// ds2ui and ui2ds, destruction); the editing behaviour (the steps _ds2ui and _ui2ds, the editing and
// programmatic slots and the focus and mouse handlers) is in EditStringBehaviour.cpp.

#include <memory>
#include <string>

#include <QLineEdit>
#include <QString>

#include <KRV/engine.h>

#include "WidgetInfo.h"

// Everything declared below is the widget library's public API: exported from the shared library.
#pragma GCC visibility push(default)

class QFocusEvent;
class QMouseEvent;
class QShowEvent;

namespace KRV {
namespace Widgets {

class EditString : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(QString variableName READ variableName WRITE setVariableName NOTIFY variableChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(bool trace READ trace WRITE setTrace NOTIFY traceChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(int refresh READ refresh WRITE setRefresh NOTIFY refreshChanged DESIGNABLE true SCRIPTABLE true STORED true)

public:
    explicit EditString(QWidget* parent = nullptr);
    EditString(const QString& placeholder, Qt::Alignment alignment, QWidget* parent = nullptr);
    ~EditString() override;

    std::shared_ptr<DataStore> dataStore();
    EditString& setDataStore(std::shared_ptr<DataStore> ds);
    EditString& setVariableName(const std::string& name);
    EditString& setVariableName(const QString& name);
    QString variableName() const;
    int variableIndex() const;
    const VariableDescr& variableDescr() const;
    bool trace() const;
    bool setTrace(bool value);
    int refresh() const;
    int setRefresh(int value);

signals:
    void variableChanged(QString name);
    void stringVariableValueChanged(QString value);
    void traceChanged(bool value);
    void refreshChanged(int value);
    void ui2LoggerMsg(QString msg);

public slots:
    void contentsEdited(const QString& text);
    void contentsEditingFinished();
    void ui2ds();
    void ds2ui();
    void setStringValue(const std::string& value);
    void setStringValue(const QString& value);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void _init();
    // After the guards: show the stored value / write the shown one.
    void _ds2ui(DataStore& ds);
    void _ui2ds(DataStore& ds);

    WidgetInfoPtr m_winfo;
    bool m_edited;
    std::string m_original_text;
};

} // namespace Widgets
} // namespace KRV

#pragma GCC visibility pop

#endif
