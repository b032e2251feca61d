#pragma once
// The steps the three face classifiers share.

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

namespace velkora::classifier {

// Reads the network and, when templateName is not null, the 69 x 2 template table
// (raw, frame row first) in the order and with the messages the classifiers log.
void load(const std::string& networkName, const std::string* templateName, bool fromResources, cv::dnn::Net& net,
          cv::Mat& templateTable);

// The 68 template points of a table scaled from its square frame into frame x frame.
cv::Mat templateInFrame(const cv::Mat& table, int frame);

// The photo checks, then the crop aligned onto the template and its transform.
void alignCrop(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks, const cv::Mat& canonicLandmarks,
               int resolution, cv::Mat& imageROI, cv::Mat& transform);

enum class ChannelCheck { ColorOrGray, Color };

// The crop checks, then one forward pass on one thread; the output as one row.
cv::Mat forward(cv::dnn::Net& net, const cv::Mat& imageROI, int resolution, ChannelCheck channelCheck);

// Column of the largest score, the first of equal ones.
int argMax(const cv::Mat& scores);

}  // namespace velkora::classifier
