"""Sparkplug B for the MQTT tests, with Debian's python3-protobuf and the
module protoc made from the host's own sparkplug_b.proto; messages travel
through mosquitto_sub and mosquitto_pub.

  sparkplug_client.py observe PB2_DIR PORT PROBE TOPIC...
      prints one line per message: "TOPIC JSON" with the payload decoded
      ({"seq":..,"timestamp":..,"metrics":[{"name","alias","datatype",
      "value"},...]}); a message on PROBE prints "PROBE ready"
  sparkplug_client.py command PB2_DIR PORT TOPIC METRICS_JSON
      publishes a payload with the metrics of METRICS_JSON: a list of
      {"name" or "alias", "datatype", one of "int"/"long"/"float"/"double"/
      "boolean"/"string"}
"""
import json
import subprocess
import sys


def load(pb2_dir):
    sys.path.insert(0, pb2_dir)
    import sparkplug_b_pb2
    return sparkplug_b_pb2


def metric_json(metric):
    item = {}
    if metric.HasField("name"):
        item["name"] = metric.name
    if metric.HasField("alias"):
        item["alias"] = metric.alias
    if metric.HasField("timestamp"):
        item["timestamp"] = metric.timestamp
    if metric.HasField("datatype"):
        item["datatype"] = metric.datatype
    kind = metric.WhichOneof("value")
    if kind:
        item["value"] = getattr(metric, kind)
        item["kind"] = kind
    return item


def observe(pb2_dir, port, probe, topics):
    sparkplug = load(pb2_dir)
    args = ["mosquitto_sub", "-h", "127.0.0.1", "-p", port, "-F", "%t %x", "-t", probe]
    for topic in topics:
        args += ["-t", topic]
    with subprocess.Popen(args, stdout=subprocess.PIPE, text=True) as sub:
        for line in sub.stdout:
            topic, _, hexed = line.rstrip("\n").partition(" ")
            if topic == probe:
                print(probe, "ready", flush=True)
                continue
            payload = sparkplug.Payload()
            payload.ParseFromString(bytes.fromhex(hexed))
            decoded = {"metrics": [metric_json(m) for m in payload.metrics]}
            if payload.HasField("seq"):
                decoded["seq"] = payload.seq
            if payload.HasField("timestamp"):
                decoded["timestamp"] = payload.timestamp
            print(topic, json.dumps(decoded), flush=True)


def command(pb2_dir, port, topic, metrics):
    sparkplug = load(pb2_dir)
    payload = sparkplug.Payload()
    for item in json.loads(metrics):
        metric = payload.metrics.add()
        if "name" in item:
            metric.name = item["name"]
        if "alias" in item:
            metric.alias = item["alias"]
        metric.datatype = item["datatype"]
        for kind in ("int", "long", "float", "double", "boolean", "string"):
            if kind in item:
                setattr(metric, kind + "_value", item[kind])
    subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", port, "-t", topic, "-s"],
                   input=payload.SerializeToString(), check=True)


if __name__ == "__main__":
    if sys.argv[1] == "observe":
        observe(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:])
    else:
        command(*sys.argv[2:6])
