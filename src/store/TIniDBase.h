#pragma once
#include "store/TCustomIniDBase.h"

#include <QObject>

/** The record database as the controller owns it: a QObject with its settings as properties. */
class TIniDBase : public QObject, public TCustomIniDBase
{
    Q_OBJECT
    Q_PROPERTY(QString FileName READ FileName WRITE SetFileName)
    Q_PROPERTY(QString IndexedField READ IndexedField WRITE SetIndexedField)
    Q_PROPERTY(bool SortedIndex READ SortedIndex WRITE SetSortedIndex)
    Q_PROPERTY(bool Open READ IsOpen WRITE SetOpen)

public:
    explicit TIniDBase(QObject* parent = nullptr) : QObject(parent) {}
};
