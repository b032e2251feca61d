#pragma once
// Fixtures of the face tests: the shared network and landmark-file builders and a
// resource store packed through the encrypted policy.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/dnn.hpp>

#include "velkora/core/check.h"
#include "velkora/core/testing/check_message.h"
#include "velkora/core/testing/log_capture.h"
#include "velkora/dnn/net_builders.h"
#include "velkora/dnn/net_reader.h"
#include "velkora/dnn/net_writer.h"
#include "velkora/faces/face_alignment.h"
#include "velkora/faces/face_network_builders.h"
#include "velkora/faces/landmark_files.h"
#include "velkora/resources/testing/fixture_store.h"
