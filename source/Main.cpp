/*
 * Defines the process entry point, where JUCE creates and runs the application object.
 */
#include "hub/HubApplication.h"

START_JUCE_APPLICATION (velt::hub::HubApplication)
