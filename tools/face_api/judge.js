// Runs face-api (CPU backend of TensorFlow.js) on raw RGB images for the tests:
//   node judge.js <model folder> <jobs.json> <answers.json>
// jobs.json: [{"kind": "detect" | "landmarks" | "agegender" | "faces", "file": raw
// R, G, B bytes, "width", "height"}]; answers.json: one answer per job, in order.
'use strict';
const fs = require('fs');
const faceapi = require('@vladmandic/face-api/dist/face-api.node-wasm.js');

const tf = faceapi.tf;

function image(job) {
  const bytes = fs.readFileSync(job.file);
  if (bytes.length !== job.width * job.height * 3) throw new Error(`${job.file}: not ${job.width} x ${job.height} RGB`);
  return tf.tensor3d(new Uint8Array(bytes), [job.height, job.width, 3], 'int32');
}

const points = (landmarks) => landmarks.positions.map((p) => [p.x, p.y]);

async function answer(job) {
  const input = image(job);
  try {
    if (job.kind === 'detect') {
      const found = await faceapi.nets.ssdMobilenetv1.locateFaces(input, { minConfidence: 0.5, maxResults: 100 });
      return found.map((d) => ({ score: d.score, box: [d.box.x, d.box.y, d.box.width, d.box.height] }));
    }
    if (job.kind === 'landmarks') {
      return { points: points(await faceapi.nets.faceLandmark68Net.detectLandmarks(input)) };
    }
    if (job.kind === 'agegender') {
      const r = await faceapi.nets.ageGenderNet.predictAgeAndGender(input);
      return { age: r.age, gender: r.gender, genderProbability: r.genderProbability };
    }
    if (job.kind === 'faces') {
      const faces = await faceapi.detectAllFaces(input, new faceapi.SsdMobilenetv1Options({ minConfidence: 0.5 }))
        .withFaceLandmarks().withAgeAndGender();
      return faces.map((f) => {
        // The landmark net's own frame: the box crop padded to a square, 112 pixels wide.
        const u = f.unshiftedLandmarks;
        const side = Math.max(u.imageWidth, u.imageHeight);
        const padX = (side - u.imageWidth) / 2, padY = (side - u.imageHeight) / 2;
        return {
          score: f.detection.score,
          box: [f.detection.box.x, f.detection.box.y, f.detection.box.width, f.detection.box.height],
          points: points(f.landmarks),
          framePoints: u.positions.map((p) => [(p.x + padX) * 112 / side, (p.y + padY) * 112 / side]),
          age: f.age,
          gender: f.gender,
          genderProbability: f.genderProbability,
        };
      });
    }
    throw new Error(`unknown job kind ${job.kind}`);
  } finally {
    input.dispose();
  }
}

async function main() {
  const [models, jobsPath, answersPath] = process.argv.slice(2);
  if (!answersPath) throw new Error('usage: node judge.js <model folder> <jobs.json> <answers.json>');
  await tf.setBackend('cpu');
  await tf.ready();
  await faceapi.nets.ssdMobilenetv1.loadFromDisk(models);
  await faceapi.nets.faceLandmark68Net.loadFromDisk(models);
  await faceapi.nets.ageGenderNet.loadFromDisk(models);
  const jobs = JSON.parse(fs.readFileSync(jobsPath, 'utf8'));
  const answers = [];
  for (const job of jobs) answers.push(await answer(job));
  fs.writeFileSync(answersPath, JSON.stringify(answers));
}

main().catch((e) => { console.error(e.stack || String(e)); process.exit(1); });
