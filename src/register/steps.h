#pragma once

#include "register/plan.h"

#include <QList>
#include <QString>

// The executor's parts that each platform carries out its own way
// (steps_unix.cpp, steps_win.cpp): the steps that touch files, links,
// programs and keys, and the record. Each returns whether it was done.

// What a record names, or what one run has made so far: links and
// folders, in the order made.
struct Made
{
    QList<QByteArray> links;
    QList<QByteArray> folders;
    bool oldForm = false; // read from the text files of earlier versions
};

bool carryOutStep(const step::Write &step, Made &made);
bool carryOutStep(const step::Link &step, Made &made);
bool carryOutStep(const step::Remove &step, Made &made);
bool carryOutStep(const step::Unlink &step, Made &made);
bool carryOutStep(const step::RemoveFolder &step, Made &made);
bool carryOutStep(const step::AllowFlatpakSpawn &step, Made &made);
bool carryOutStep(const step::SetKey &step, Made &made);
bool carryOutStep(const step::RemoveKey &step, Made &made);

// Notes in the record, before anything is made, what the plan's steps are
// about to make, and gives what the record named before in `before`;
// false, with a "failed:" line, where it cannot.
bool noteBeforeMaking(const Plan &plan, Made *before);
// Leaves the record naming what it named before and what was made, once
// it is done: what was about to be made but was not is no longer noted.
// False, with a "failed:" line, where it cannot.
bool noteMade(const Plan &plan, const Made &before, const Made &made);

#ifdef Q_OS_WIN
// The default value of the key `key` (under HKEY_CURRENT_USER); empty where
// there is none.
QString keyValue(const QString &key);
#else
// An absolute path with no empty, "." or ".." component: one whose folders
// above it are what its text says, as both the links made and the record
// taken from name them.
bool plainPath(const QByteArray &path);

// The record's files, read through the walk; files missing are empty.
// False, with the reason, where one is there but cannot be had.
bool readRecord(const RecordFiles &files, Made *record, QString *error);
#endif
