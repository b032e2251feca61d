#include "classifier_support.h"

#include <glog/logging.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <fstream>

#include "velkora/core/check.h"
#include "velkora/core/parallel.h"
#include "velkora/dnn/net_reader.h"
#include "velkora/faces/face_alignment.h"
#include "velkora/io/text_tables.h"
#include "velkora/resources/resource_manager.h"

namespace velkora::classifier {

void load(const std::string& networkName, const std::string* templateName, bool fromResources, cv::dnn::Net& net,
          cv::Mat& templateTable) {
    if (fromResources) {
        ResourceManager* manager = ResourceManager::getInstance();
        LOG(INFO) << networkName;
        const std::string nnBuf = manager->getResource(networkName)->read();
        if (templateName) {
            LOG(INFO) << *templateName;
            templateTable = readFloatMatrix(manager->getResource(*templateName)->stream(), 69, 2);
        }
        if (!readNet(net, nnBuf.c_str(), nnBuf.size()))
            VK_FATAL() << "Check failed: net.read(nnBuf.c_str(), nnBuf.size()) Could not load the net from "
                       << networkName;
    } else {
        if (templateName) templateTable = readFloatMatrix(*templateName, 69, 2);
        if (!readNet(net, networkName))
            VK_FATAL() << "Check failed: net.read(fullCNNPath.c_str()) Could not load the net from " << networkName;
    }
    if (templateName) {
        const cv::Mat& mat = templateTable;
        VK_CHECK(!mat.empty()) << "Could not load landmarks from " << *templateName;
    }
}

cv::Mat templateInFrame(const cv::Mat& table, int frame) {
    for (int i = 0; i < 2; ++i)  // a file's number, converted to int below
        VK_CHECK(std::fabs(table.at<float>(0, i)) < 1e9f) << "the frame of the canonic landmarks is out of range";
    const int width = int(std::lround(table.at<float>(0, 0)));
    const int height = int(std::lround(table.at<float>(0, 1)));
    VK_CHECK(width == height) << "Relolution of canonic landmarks is supposed to be square";
    // A zero or negative frame would scale every point to infinity or flip it.
    VK_CHECK_GT(width, 0) << "the frame of the canonic landmarks is empty";
    cv::Mat points = table.rowRange(1, 69).clone();
    if (width != frame) points.convertTo(points, CV_32F, double(frame) / double(width));
    return points;
}

void alignCrop(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks, const cv::Mat& canonicLandmarks,
               int resolution, cv::Mat& imageROI, cv::Mat& transform) {
    VK_CHECK(!canonicLandmarks.empty());
    VK_CHECK(static_cast<int>(landmarks.size()) == canonicLandmarks.rows);
    VK_CHECK(!image.empty());
    VK_CHECK(image.type() == CV_8UC3);
    const cv::Mat points(canonicLandmarks.rows, 2, CV_32F, const_cast<cv::Point2f*>(landmarks.data()));
    alignToCanonicLandmarks(image, points, canonicLandmarks, resolution, imageROI, transform, cv::INTER_CUBIC);
}

cv::Mat forward(cv::dnn::Net& net, const cv::Mat& imageROI, int resolution, ChannelCheck channelCheck) {
    VK_CHECK(!imageROI.empty());
    const cv::Size sz(resolution, resolution);
    VK_CHECK(imageROI.size() == sz) << "imageROI must be resized to " << sz;
    VK_CHECK(imageROI.type() == CV_8UC3);
    cv::Mat rgb;
    cv::cvtColor(imageROI, rgb, cv::COLOR_BGR2RGB);

    ScopedCvThreads singleThread(1);
    VK_CHECK(!net.empty());
    const cv::Mat imageROINormalized = normalizeImage(rgb);
    if (channelCheck == ChannelCheck::ColorOrGray) {
        const bool isColor = true;
        VK_CHECK((imageROINormalized.channels() == 3 && isColor == true) ||
                 (imageROINormalized.channels() == 1 && isColor == false));
    } else {
        VK_CHECK(imageROINormalized.channels() == 3);
    }
    const cv::Mat blob = cv::dnn::blobFromImage(imageROINormalized, 1.0, imageROINormalized.size(),
                                                cv::Scalar(0, 0, 0, 0), false, false);
    net.setInput(blob, "input_1");
    const cv::Mat output = net.forward();
    return output.reshape(1, 1).clone();
}

int argMax(const cv::Mat& scores) {
    cv::Point maxLoc;
    cv::minMaxLoc(scores, nullptr, nullptr, nullptr, &maxLoc);
    return maxLoc.x;
}

}  // namespace velkora::classifier
