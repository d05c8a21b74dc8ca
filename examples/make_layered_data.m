% MAKE_LAYERED_DATA  Synthetic layers of sparse precision matrices and samples.
%
%   DATA = MAKE_LAYERED_DATA(p, K, nk, seed, blockSize, changes)
%
%   Builds K true p-by-p precision matrices that share a block structure:
%   the variables fall into consecutive groups of blockSize, and every edge
%   (non-zero off-diagonal entry) joins two variables of the same group.
%   Layer 1 has a random tree in every group plus a few extra edges; each
%   next layer copies the one before and moves `changes` edges (removes that
%   many and adds as many new ones, all inside groups), so the graphs drift a
%   little from layer to layer. Then nk(k) samples are drawn from the normal
%   distribution with covariance inv(Theta_k) and their covariance S_k taken.
%
%   The random generators are seeded with `seed`, so a host gives the same
%   data every run (Octave and MATLAB draw different numbers from the same
%   seed, so the data differ between the two hosts).
%
%   DATA has the fields
%     Theta   p-by-p-by-K true precision matrices
%     S       p-by-p-by-K sample covariances (maximum-likelihood, centred)
%     nk      1-by-K sample counts
%     X       1-by-K cell of the samples, X{k} nk(k)-by-p (centred), for
%             the selectors that resample the data
%     groups  1-by-p group number of every variable
%     changes number of edges moved between consecutive layers
%
%   See also JOINT_ESTIMATION_DEMO.

function data = make_layered_data(p, K, nk, seed, blockSize, changes)
  seed_generators(seed);
  groups = ceil((1:p) / blockSize);

  % Layer 1: a random tree per group keeps each group connected, a few extra
  % edges make it more than a tree.
  A = zeros(p);
  for g = 1:max(groups)
    members = find(groups == g);
    for t = 2:numel(members)
      parent = members(randi_host(t - 1));
      A(members(t), parent) = edge_value();
    end
    for a = 1:numel(members)
      for b = a + 2:numel(members)
        if A(members(b), members(a)) == 0 && rand() < 0.08
          A(members(b), members(a)) = edge_value();
        end
      end
    end
  end
  A = tril(A, -1);
  A = A + A.';

  same = bsxfun(@eq, groups.', groups) & ~eye(p);
  offs = zeros(p, p, K);
  offs(:, :, 1) = A;
  for k = 2:K
    A = offs(:, :, k - 1);
    lower = tril(true(p), -1);
    present = find(lower & A ~= 0);
    absent = find(lower & same & A == 0);
    m = min([changes, numel(present), numel(absent)]);
    drop = present(randperm(numel(present), m));
    add = absent(randperm(numel(absent), m));
    L = tril(A, -1);
    L(drop) = 0;
    for e = 1:m
      L(add(e)) = edge_value();
    end
    offs(:, :, k) = L + L.';
  end

  % One common diagonal makes every layer positive definite with some margin.
  margin = 0.3;
  shift = 1;
  for k = 1:K
    shift = max(shift, margin - min(eig(offs(:, :, k))));
  end

  Theta = zeros(p, p, K);
  S = zeros(p, p, K);
  samples = cell(1, K);
  for k = 1:K
    Theta(:, :, k) = offs(:, :, k) + shift * eye(p);
    Sigma = inv(Theta(:, :, k));
    R = chol((Sigma + Sigma.') / 2);
    X = randn(nk(k), p) * R;
    X = bsxfun(@minus, X, mean(X, 1));
    samples{k} = X;
    Sk = (X.' * X) / nk(k);
    S(:, :, k) = (Sk + Sk.') / 2;
  end

  data = struct('Theta', Theta, 'S', S, 'nk', nk, 'groups', groups, ...
                'changes', changes, 'X', {samples});
end

function v = edge_value()
  % Partial correlations strong enough to be found from a few hundred samples.
  v = (0.3 + 0.2 * rand()) * sign(rand() - 0.5);
end

function i = randi_host(m)
  % randi exists in both hosts, but this keeps the draw on rand's stream.
  i = min(m, floor(rand() * m) + 1);
end

function seed_generators(seed)
  if exist('rng', 'file') || exist('rng', 'builtin')
    rng(seed, 'twister');
  else
    rand('twister', seed); %#ok<RAND>
    randn('state', seed); %#ok<RAND>
  end
end
