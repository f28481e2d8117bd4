import QtQuick 2.0

// The tray menu. The desktop program listens to the seven signals; qjfbSignal has no entry.
Rectangle {
    id: root
    width: 261
    height: 447

    signal mxzhSignal()
    signal cjxfSignal()
    signal qjfbSignal()
    signal mrcjSignal()
    signal checkUpdateSignal()
    signal logoutSignal()
    signal exitSignal()

    Image {
        anchors.fill: parent
        source: "qrc:/res/menu_background.png"
    }

    // Icon buttons: the hover picture and its backdrop while the mouse is over them, a label below.
    Repeater {
        model: [
            { name: "mxzh", left: 46, top: 115, w: 38, h: 39, label: qsTr("模型转换"), shift: 13 },
            { name: "cjxf", left: 177, top: 115, w: 38, h: 39, label: qsTr("插件修复"), shift: 13 },
            { name: "mrcj", left: 46, top: 225, w: 41, h: 40, label: "每日抽奖", shift: 11 }
        ]
        delegate: Image {
            objectName: modelData.name
            anchors.left: root.left
            anchors.top: root.top
            anchors.leftMargin: modelData.left
            anchors.topMargin: modelData.top
            width: modelData.w
            height: modelData.h
            source: "qrc:/res/" + modelData.name + (iconArea.containsMouse ? "2" : "1") + ".png"

            Image {
                anchors.fill: parent
                z: -1
                visible: iconArea.containsMouse
                source: "qrc:/res/" + modelData.name + "0.png"
            }
            Text {
                width: 64
                height: 16
                anchors.top: parent.bottom
                anchors.topMargin: 9
                anchors.left: parent.left
                anchors.leftMargin: -modelData.shift
                text: modelData.label
                color: "#706969"
                font.family: "微软雅黑"
                font.weight: Font.Light
                font.pixelSize: 16
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            MouseArea {
                id: iconArea
                anchors.fill: parent
                hoverEnabled: true
                acceptedButtons: Qt.LeftButton
                onClicked: root[modelData.name + "Signal"]()
            }
        }
    }

    // Full-width rows.
    Repeater {
        model: [
            { name: "update", picture: "gx", top: 320, label: "检查更新", lw: 61, gap: 20, signalName: "checkUpdateSignal" },
            { name: "logout", picture: "qhzh", top: 360, label: "切换账号", lw: 61, gap: 20, signalName: "logoutSignal" },
            { name: "exit", picture: "tc", top: 400, label: "退出", lw: 30, gap: 18, signalName: "exitSignal" }
        ]
        delegate: Rectangle {
            objectName: modelData.name
            anchors.left: root.left
            anchors.top: root.top
            anchors.topMargin: modelData.top
            width: 261
            height: 44

            Image {
                width: 21
                height: 22
                visible: rowArea.containsMouse
                source: "qrc:/res/" + modelData.picture + "0.png"
            }
            Image {
                id: rowIcon
                width: 21
                height: 22
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: parent.left
                anchors.leftMargin: 40
                source: "qrc:/res/" + modelData.picture + (rowArea.containsMouse ? "2" : "1") + ".png"
            }
            Text {
                width: modelData.lw
                height: 14
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: rowIcon.right
                anchors.leftMargin: modelData.gap
                text: modelData.label
                color: "#706969"
                font.family: "微软雅黑"
                font.pixelSize: 15
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            MouseArea {
                id: rowArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: root[modelData.signalName]()
            }
        }
    }
}
