#ifndef KRV_WIDGETS_PROGRESSBAR_H
#define KRV_WIDGETS_PROGRESSBAR_H

// A bar between the variable's limits, in steps of its last decimal, with its own text formatting.
//
// ProgressBar.cpp holds the frame shared by every HMI widget (construction, binding accessors, the guards
// of ds2ui and ui2ds, show handling, destruction); the display behaviour (the steps _ds2ui and _ui2ds and
// text()) is in ProgressBarBehaviour.cpp.

#include <memory>
#include <string>

#include <QProgressBar>
#include <QString>

#include <KRV/engine.h>

#include "WidgetInfo.h"

// Everything declared below is the widget library's public API: exported from the shared library.
#pragma GCC visibility push(default)

class QShowEvent;

namespace KRV {
namespace Widgets {

class ProgressBar : public QProgressBar {
    Q_OBJECT
    Q_PROPERTY(QString variableName READ variableName WRITE setVariableName NOTIFY variableChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(bool trace READ trace WRITE setTrace NOTIFY traceChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(int refresh READ refresh WRITE setRefresh NOTIFY refreshChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(bool raw READ raw WRITE setRaw NOTIFY rawChanged DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(QString nativeUnit READ nativeUnit DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(QString displayUnit READ displayUnit WRITE setDisplayUnit NOTIFY displayUnitChanged DESIGNABLE true SCRIPTABLE true STORED true)

public:
    explicit ProgressBar(QWidget* parent = nullptr);
    ~ProgressBar() override;

    std::shared_ptr<DataStore> dataStore();
    ProgressBar& setDataStore(std::shared_ptr<DataStore> ds);
    ProgressBar& setVariableName(const std::string& name);
    ProgressBar& setVariableName(const QString& name);
    QString variableName() const;
    int variableIndex() const;
    const VariableDescr& variableDescr() const;
    bool trace() const;
    bool setTrace(bool value);
    int refresh() const;
    int setRefresh(int value);
    bool raw() const;
    bool setRaw(bool value);
    QString nativeUnit() const;
    QString displayUnit() const;
    QString setDisplayUnit(const QString& name);
    DisplayUnitPtr nativeUnitPtr() const;
    DisplayUnitPtr displayUnitPtr() const;

    // The bar's label, honouring decimals.
    QString text() const override;

    // The variable's decimals, taken with the limits.
    int decimals;

signals:
    void variableChanged(QString name);
    void integerVariableValueChanged(int value);
    void floatVariableValueChanged(float value);
    void traceChanged(bool value);
    void refreshChanged(int value);
    void rawChanged(bool value);
    void displayUnitChanged(QString name);

public slots:
    void ui2ds();
    void ds2ui();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // After the guards: show the stored value / write the shown text back.
    void _ds2ui(DataStore& ds);
    void _ui2ds(DataStore& ds);

    WidgetInfoPtr m_winfo;
    bool firstTime;
};

} // namespace Widgets
} // namespace KRV

#pragma GCC visibility pop

#endif
