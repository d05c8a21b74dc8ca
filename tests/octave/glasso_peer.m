function [wi, seconds, niter, status, output] = glasso_peer(sourceDir, S, rho, thr, penalizeDiagonal)
% GLASSO_PEER  R's glasso on each layer of S, through tests/peer/glasso_peer.R.
%
%   [WI, SECONDS, NITER, STATUS, OUTPUT] = GLASSO_PEER(SOURCEDIR, S, RHO, THR)
%   [...] = GLASSO_PEER(..., PENALIZEDIAGONAL)
%   S is p-by-p-by-K; RHO is a scalar, a 1-by-K vector (one per layer) or a
%   p-by-p or p-by-p-by-K array of penalties (glasso takes no Inf: pass a
%   large finite value); THR glasso's threshold; PENALIZEDIAGONAL (default
%   false) its penalize.diagonal. WI is the p-by-p-by-K estimate, each layer
%   symmetrised; SECONDS and NITER are 1-by-K, timed inside R. STATUS and
%   OUTPUT are those of Rscript: where STATUS is not 0, WI is empty and
%   OUTPUT says why. The exchange files live in a temporary folder of their
%   own, so that runs side by side do not meet.
if nargin < 5
  penalizeDiagonal = false;
end
[p, ~, K] = size(S);
if size(rho, 1) ~= p || size(rho, 2) ~= p
  % One penalty per layer (a scalar for all).
  rho = bsxfun(@times, ones(p), reshape(rho, 1, 1, []));
end
rho = bsxfun(@times, rho, ones(1, 1, K));
in = [tempname() '.bin'];
result = [tempname() '.bin'];
cleanup = onCleanup(@() cellfun(@remove, {in, result}));
fid = fopen(in, 'w');
fwrite(fid, [p, K, double(penalizeDiagonal)], 'double', 0, 'ieee-le');
for k = 1:K
  fwrite(fid, [thr, reshape(rho(:, :, k), 1, []), reshape(S(:, :, k), 1, [])], 'double', 0, 'ieee-le');
end
fclose(fid);
peer = fullfile(sourceDir, 'tests', 'peer', 'glasso_peer.R');
[status, output] = system(sprintf('Rscript "%s" "%s" "%s" 2>&1', peer, in, result));
wi = [];
seconds = [];
niter = [];
if status ~= 0
  return;
end
fid = fopen(result, 'r');
values = reshape(fread(fid, Inf, 'double', 0, 'ieee-le'), 2 + p * p, K);
fclose(fid);
seconds = values(1, :);
niter = values(2, :);
wi = zeros(p, p, K);
for k = 1:K
  G = reshape(values(3:end, k), p, p);
  wi(:, :, k) = (G + G.') / 2;
end
end

function remove(file)
if exist(file, 'file')
  delete(file);
end
end
