// Doors (KRVDOORS): message numbers in krvdoors.mcv.
#ifndef KRVDOORS_DOORS_H
#define KRVDOORS_DOORS_H

#include "host.h"

constexpr int DR_NO_DOORS = 10;
constexpr int DR_DOOR_LINE = 11;        // number, name, description, cost note
constexpr int DR_ASK_DOOR = 12;
constexpr int DR_NO_SUCH_DOOR = 13;
constexpr int DR_TOO_FEW_CREDITS = 14;  // cost, balance
constexpr int DR_BUSY = 15;             // name
constexpr int DR_NOT_STARTED = 16;      // name
constexpr int DR_OPENING = 17;          // name
constexpr int DR_ENDED = 18;            // name, why
constexpr int DR_CHARGED = 19;          // taken, balance

constexpr message_declaration DR_MESSAGES[] = {
    {DR_NO_DOORS, ""},       {DR_DOOR_LINE, "dsss"},  {DR_ASK_DOOR, ""},    {DR_NO_SUCH_DOOR, ""},
    {DR_TOO_FEW_CREDITS, "ll"}, {DR_BUSY, "s"},       {DR_NOT_STARTED, "s"}, {DR_OPENING, "s"},
    {DR_ENDED, "ss"},        {DR_CHARGED, "ll"},
};

#endif
