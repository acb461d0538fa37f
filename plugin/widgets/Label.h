#ifndef KRV_WIDGETS_LABEL_H
#define KRV_WIDGETS_LABEL_H

// A label showing a variable: a choice text, a cycle of bit texts, or the number in its decimals and
// display unit, optionally with the description. Reports presses (labelClicked).
//
// Label.cpp holds the frame shared by every HMI widget (construction, binding accessors, the guards of
// ds2ui and ui2ds, the engineering and delayed tool tips, destruction); the display behaviour (the steps
// _ds2ui and _ui2ds and mousePressEvent) is in LabelBehaviour.cpp.

#include <memory>
#include <string>

#include <QLabel>
#include <QMetaType>
#include <QString>

#include <KRV/engine.h>

#include "WidgetInfo.h"

// Everything declared below is the widget library's public API: exported from the shared library.
#pragma GCC visibility push(default)

class QMouseEvent;
class QShowEvent;
class QTimer;

namespace KRV {
namespace Widgets {

class UnitLabel;

class Label : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QString variableName READ variableName WRITE setVariableName NOTIFY variableChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(bool trace READ trace WRITE setTrace NOTIFY traceChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(int refresh READ refresh WRITE setRefresh NOTIFY refreshChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(bool raw READ raw WRITE setRaw NOTIFY rawChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(bool descriptionAppend READ descriptionAppend WRITE setDescriptionAppend DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(bool descriptionPrepend READ descriptionPrepend WRITE setDescriptionPrepend DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(QString nativeUnit READ nativeUnit DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(QString displayUnit READ displayUnit WRITE setDisplayUnit NOTIFY displayUnitChanged DESIGNABLE true SCRIPTABLE true STORED true)

public:
    // Period of the bit-text cycle, in milliseconds.
    static constexpr int MULTI_VIEW_MS = 1000;

    explicit Label(QWidget* parent = nullptr);
    ~Label() override;

    std::shared_ptr<DataStore> dataStore();
    Label& setDataStore(std::shared_ptr<DataStore> ds);
    Label& setVariableName(const std::string& name);
    Label& setVariableName(const QString& name);
    QString variableName() const;
    int variableIndex() const;
    const VariableDescr& variableDescr() const;
    bool trace() const;
    bool setTrace(bool value);
    int refresh() const;
    int setRefresh(int value);
    bool raw() const;
    bool setRaw(bool value);
    bool descriptionAppend() const;
    bool setDescriptionAppend(bool value);
    bool descriptionPrepend() const;
    bool setDescriptionPrepend(bool value);
    QString nativeUnit() const;
    QString displayUnit() const;
    QString setDisplayUnit(const QString& name);
    DisplayUnitPtr nativeUnitPtr() const;
    DisplayUnitPtr displayUnitPtr() const;

signals:
    void variableChanged(QString name);
    void integerVariableValueChanged(int value);
    void floatVariableValueChanged(float value);
    void traceChanged(bool value);
    void refreshChanged(int value);
    void rawChanged(bool value);
    void displayUnitChanged(QString name);
    void labelClicked(KRV::Widgets::Label* label, int index);

public slots:
    void ui2ds();
    void ds2ui();
    void showTooltip();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

    // A copy of the binding (for UnitLabel::setReferenceWidget).
    WidgetInfoPtr widgetInfo() const { return m_winfo; }
    friend class UnitLabel;

private:
    // After the guards: show the stored value / write the shown one.
    void _ds2ui(DataStore& ds);
    void _ui2ds(DataStore& ds);

    WidgetInfoPtr m_winfo;
    QTimer* m_multiView;
    QString dbStr;
    QString originalTip;
    int mask_bit;
};

} // namespace Widgets
} // namespace KRV

Q_DECLARE_METATYPE(KRV::Widgets::Label*)

#pragma GCC visibility pop

#endif
