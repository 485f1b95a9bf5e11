/*
 * Defines the one options object all transfers share, with its in-class defaults.
 */
#include "transfer/transfer_options.h"

TransferOptions transfer_options;
