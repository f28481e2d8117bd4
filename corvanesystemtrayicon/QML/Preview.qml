import QtQuick 2.12

// The live preview's picture area; the window behind "_widget" says what to show.
Rectangle {
    id: root
    objectName: "root"

    Image {
        id: rotateimage
        objectName: "rotateimage"
        anchors.centerIn: parent
        source: "qrc:/res/logo-only.png"
        RotationAnimation on rotation {
            from: 0
            to: 360
            duration: 1500
            loops: Animation.Infinite
        }
    }

    Text {
        id: logoText
        objectName: "logoText"
        anchors.centerIn: rotateimage
        text: "柯梵"
        color: "#FFFFFF"
        font.family: "微软雅黑"
        font.pixelSize: 16
    }

    Text {
        id: statusText
        objectName: "statusText"
        width: root.width
        anchors.top: rotateimage.bottom
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: "#8C9B98"
        font.family: "微软雅黑"
        font.pixelSize: 12
        text: "任务还在调度中，请稍后查看......"
    }

    // Every fetch has new file names, so nothing is taken from a cache.
    Image {
        id: previewImage
        objectName: "previewImage"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: Math.max(root.width - 372, 0)
        fillMode: Image.PreserveAspectFit
        cache: false
    }

    Image {
        id: progressImage
        objectName: "progressImage"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 372
        fillMode: Image.PreserveAspectFit
        cache: false
    }

    function setBusy(busy) {
        statusText.visible = busy
        logoText.visible = busy
        rotateimage.visible = busy
    }

    Connections {
        target: _widget
        function onNeedReflush(previewImageUrl, progressImageUrl) {
            previewImage.source = ""
            progressImage.source = ""
            previewImage.source = previewImageUrl
            progressImage.source = progressImageUrl
            if (previewImage.status !== Image.Error && progressImage.status !== Image.Error)
                root.setBusy(false)
        }
        function onClearForm() {
            previewImage.source = ""
            progressImage.source = ""
        }
        function onShowErrorMessage(errMsg) {
            statusText.text = errMsg
            root.setBusy(true)
        }
    }
}
